/*
 * Watches three media keys across the whole X session. The constructor opens two display
 * connections, creates a recording context limited to key presses, and starts a thread that stays
 * inside XRecordEnableContext while the recording runs. Xlib calls on_record on that thread, which
 * compares key codes and hands matches to the caller's callback. The data connection is busy for
 * that whole time, so stop() ends the recording through the control connection, joins the thread,
 * and only then frees the context and closes both displays.
 */
#include "lexivore/text_to_speech/media_key_listener.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/record.h>
#include <stdlib.h>

#include <string>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore::text_to_speech {

struct MediaKeyListener::State {
    Display* control = nullptr;  // the connection that enables and ends the context
    Display* data = nullptr;     // the connection the recording runs on
    XRecordContext context = 0;
    OnKey on_key;
    KeyCode play = 0, next = 0, prev = 0;
};

namespace {
void on_record(XPointer closure, XRecordInterceptData* data) {
    auto* state = reinterpret_cast<MediaKeyListener::State*>(closure);
    if (data->category == XRecordFromServer && data->data != nullptr) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(data->data);
        // The top bit of an X event's type byte marks events made with XSendEvent. Masking it off
        // lets 0x82 compare as 2, which is KeyPress.
        const int type = bytes[0] & 0x7F;
        const KeyCode code = bytes[1];
        if (type == KeyPress) {
            if (code == state->play) state->on_key(MediaKey::play_pause);
            if (code == state->next) state->on_key(MediaKey::next_track);
            if (code == state->prev) state->on_key(MediaKey::previous_track);
        }
    }
    // The callback owns the data block, so it is released here for every category, not just for
    // the key presses handled above.
    XRecordFreeData(data);
}
}  // namespace

MediaKeyListener::MediaKeyListener(OnKey on_key) : state_(std::make_shared<State>()) {
    state_->on_key = std::move(on_key);
    const char* session = ::getenv("XDG_SESSION_TYPE");
    if (session != nullptr && std::string(session) == "wayland" && ::getenv("DISPLAY") == nullptr) {
        throw RuntimeError("Global media keys need X11; this Wayland session shows us no other client's keys");
    }
    state_->control = XOpenDisplay(nullptr);
    state_->data = XOpenDisplay(nullptr);
    if (state_->control == nullptr || state_->data == nullptr) {
        if (state_->control) XCloseDisplay(state_->control);
        if (state_->data) XCloseDisplay(state_->data);
        throw RuntimeError("Cannot open the X display for the media keys");
    }
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(state_->control, &major, &minor)) {
        XCloseDisplay(state_->control);
        XCloseDisplay(state_->data);
        throw RuntimeError("The X server has no RECORD extension");
    }
    // The codes are looked up once, on this connection. A keysym that no key carries gives 0,
    // which no real key press has, so that media key simply never matches.
    state_->play = XKeysymToKeycode(state_->control, XF86XK_AudioPlay);
    state_->next = XKeysymToKeycode(state_->control, XF86XK_AudioNext);
    state_->prev = XKeysymToKeycode(state_->control, XF86XK_AudioPrev);
    XRecordClientSpec clients = XRecordAllClients;
    XRecordRange* range = XRecordAllocRange();
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    state_->context = XRecordCreateContext(state_->control, 0, &clients, 1, &range, 1);
    XFree(range);
    if (state_->context == 0) {
        XCloseDisplay(state_->control);
        XCloseDisplay(state_->data);
        throw RuntimeError("Cannot create the XRecord context");
    }
    // The other connection is about to name this context, so the server must have processed its
    // creation first.
    XSync(state_->control, False);
    // The thread keeps its own share of the state, so the raw pointer given to Xlib stays valid as
    // long as the recording runs.
    auto state = state_;
    thread_ = std::thread([state] {
        set_current_thread_name("lexivore_media_keys");
        XRecordEnableContext(state->data, state->context, on_record, reinterpret_cast<XPointer>(state.get()));
    });
}

MediaKeyListener::~MediaKeyListener() {
    try {
        stop();
    } catch (...) {
    }
}

void MediaKeyListener::stop() {
    if (!thread_.joinable()) return;
    XRecordDisableContext(state_->control, state_->context);
    XSync(state_->control, False);
    thread_.join();
    XRecordFreeContext(state_->control, state_->context);
    XCloseDisplay(state_->data);
    XCloseDisplay(state_->control);
}

}  // namespace lexivore::text_to_speech
