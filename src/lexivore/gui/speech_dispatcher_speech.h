// Announcements spoken through speech-dispatcher, the speech server the screen reader speaks
// through, at its "message" priority: such a message waits until what is being said (the screen
// reader's own messages have that priority too) has ended, and cuts nothing off.
#pragma once

#include <memory>

#include "lexivore/announce.h"

namespace lexivore::gui {

// Opens the connection on a thread of its own (a server that does not answer must not hold up
// the window); it is not ready until then, and never when no server runs (none is started).
std::unique_ptr<QueuedSpeech> make_speech_dispatcher_speech();

}  // namespace lexivore::gui
