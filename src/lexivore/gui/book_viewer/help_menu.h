// The Help menu: the user guide, what's new, the website, the licence, the contributors, a
// restart in debug mode and the About box.
#pragma once

#include <filesystem>
#include <string>

#include "lexivore/gui/book_viewer/base_menu.h"

class wxCommandEvent;
class wxWindow;

namespace lexivore::gui::book_viewer {

class HelpMenu : public BaseMenu {
public:
    explicit HelpMenu(BookViewerWindow& view);

    // The About box's text.
    static std::string about_text();

    // The guide in `folder` for the language `pylang`, else the English one.
    static std::filesystem::path user_guide(const std::filesystem::path& folder,
                                            const std::string& pylang);

    // Opens a file the program ships with the desktop's default application. When the file is
    // missing or nothing could be started, a message box over `parent` says so; answers
    // whether the file was handed on.
    static bool open_shipped_file(wxWindow& parent, const std::filesystem::path& path);

  protected:
    void create() override;

private:
    void onAbout(wxCommandEvent&);
};

}  // namespace lexivore::gui::book_viewer
