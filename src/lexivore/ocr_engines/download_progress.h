// What a managed download reports to and hears from its progress dialog, kept free of any window
// so that the downloads run and are tested without a display.
#pragma once

#include <functional>
#include <string>

namespace lexivore::ocr_engines {

enum class NoticeIcon { Information, Warning, Error };

class DownloadProgress {
  public:
    virtual ~DownloadProgress() = default;
    virtual void update(int /*percentage*/, const std::string& /*message*/) {}
    // Continuous pulsing with a message, while the size of the work is not known.
    virtual void pulse(const std::string& /*message*/) {}
    // The transfer's cancel, to be run when the user aborts; called from any thread.
    virtual void set_abort_action(std::function<void()> /*abort*/) {}
    // Tells the user (on the GUI thread) and returns once the notice is closed.
    virtual void notify(const std::string& /*title*/, const std::string& /*message*/,
                        NoticeIcon /*icon*/) {}
};

}  // namespace lexivore::ocr_engines
