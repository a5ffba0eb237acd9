// The peer of the start-up benchmark: a wx frame with a text control, built like the program,
// that says when it is shown (a line on standard output) and, unless told to stay, closes itself.
#include <cstdio>
#include <cstdlib>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/textctrl.h>

class PeerApp : public wxApp {
public:
    bool OnInit() override {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Peer");
        new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                       wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2);
        frame->SetSize(1300, 750);
        frame->Show();
        std::puts("shown");
        std::fflush(stdout);
        if (std::getenv("PEER_STAY") == nullptr) CallAfter([frame] { frame->Close(); });
        return true;
    }
};

wxIMPLEMENT_APP(PeerApp);
