/*
 * Builds the announcement output for GTK from two routes: a hidden notification panel in the top
 * window and a speech-dispatcher channel shared by the whole process. route_announcements receives
 * both, with a test for a running screen reader. The panel belongs to its window, while the
 * channel is created once and outlasts the outputs that refer to it.
 */
#include "lexivore/gui/screen_reader_output.h"

#include <atk/atk.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "lexivore/errors.h"
#include "lexivore/gui/speech_dispatcher_speech.h"
#include "lexivore/platforms/screen_reader_status.h"

namespace lexivore::gui {

namespace {
class NotificationOutput final : public AnnouncementOutput {
public:
    // The one-pixel panel carries the notification role and starts hidden, so nothing is announced
    // until speak shows it. The window tree owns both controls.
    explicit NotificationOutput(wxWindow* top) {
        area_ = new wxPanel(top, wxID_ANY, wxPoint(0, 0), wxSize(1, 1), wxTAB_TRAVERSAL,
                            "announcements");
        label_ = new wxStaticText(area_, wxID_ANY, wxString(), wxPoint(0, 0), wxSize(1, 1));
        if (AtkObject* accessible = gtk_widget_get_accessible(area_->GetHandle())) {
            atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
        }
        area_->Hide();
    }

    // Spoken as "notification" and the text, after what the screen reader is saying.
    void speak(const std::string& message, bool) override {
        // The weak references turn null when the window takes its children down with it.
        if (!area_ || !label_) throw RuntimeError("The announcement area is gone");
        // Hidden first, since a panel still shown from the last message would not become showing
        // again; the new text is in place before it reappears.
        area_->Hide();
        label_->SetLabel(wxString::FromUTF8(message));
        area_->Show();
    }

    // Brailled by the screen reader from the same notification.
    void braille(const std::string&) override {}

private:
    wxWeakRef<wxPanel> area_;
    wxWeakRef<wxStaticText> label_;
};
struct QueuedChannel {
    platforms::ScreenReaderStatus status;
    std::unique_ptr<QueuedSpeech> speech = make_speech_dispatcher_speech();
};

// Returns a reference to the pointer itself, so that open_queued_announcements can fill it in.
QueuedChannel*& queued_channel() {
    static QueuedChannel* channel = nullptr;  // lives until exit
    return channel;
}

// The output's view of the process-wide channel.
class ChannelSpeech final : public QueuedSpeech {
public:
    // Forwards to the shared speech object, so an output can own and delete this wrapper without
    // closing the connection.
    explicit ChannelSpeech(QueuedChannel& channel) : channel_(channel) {}
    bool ready() override { return channel_.speech->ready(); }
    bool say(const std::string& message) override { return channel_.speech->say(message); }

private:
    QueuedChannel& channel_;
};
}  // namespace

void open_queued_announcements() {
    if (!queued_channel()) queued_channel() = new QueuedChannel;
}

std::unique_ptr<AnnouncementOutput> make_screen_reader_output() {
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (top == nullptr) throw RuntimeError("No window to announce from");
    open_queued_announcements();
    QueuedChannel& channel = *queued_channel();
    // The reference captured here stays valid for later calls because the channel is not deleted.
    return route_announcements(std::make_unique<NotificationOutput>(top), std::make_unique<ChannelSpeech>(channel),
                               [&channel] { return channel.status.screen_reader_enabled(); });
}

}  // namespace lexivore::gui
