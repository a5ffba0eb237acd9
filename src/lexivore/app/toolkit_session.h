// The GUI toolkit's life in a process: the application object made and started, and cleaned
// up on every way out. The main window's start and the bookshelf process each run one.
#pragma once

namespace lexivore {

class LexivoreApp;

// Toolkit messages go to "wx.log" in the logs folder.
void redirect_toolkit_output();

class ToolkitSession {
public:
    // RuntimeError when the toolkit or the application object fails to start.
    ToolkitSession(int& argc, char** argv);
    ~ToolkitSession();
    ToolkitSession(const ToolkitSession&) = delete;
    ToolkitSession& operator=(const ToolkitSession&) = delete;

    LexivoreApp& application() { return *application_; }

private:
    LexivoreApp* application_ = nullptr;
    bool started_ = false;
};

}  // namespace lexivore
