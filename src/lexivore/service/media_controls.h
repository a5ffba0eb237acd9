// What the media keys of the main window drive in the service that reads aloud.
#pragma once

namespace lexivore::service {

class MediaControls {
public:
    virtual ~MediaControls() = default;
    virtual void pause_or_resume() = 0;
    virtual void fastforward() = 0;
    virtual void rewind() = 0;
};

}  // namespace lexivore::service
