/*
 * Fills the help menu and answers its commands. The handlers are bound to the main window by
 * command id, so a command sent to the window reaches them whether it began in the menu or as a
 * shortcut. The guide, the licence and the contributors go through open_shipped_file, which checks
 * the file and hands it to xdg-open; the changelog and the website go to the default browser
 * through open_in_browser. Both routes report a failure through tell_cannot_open.
 */
#include "lexivore/gui/book_viewer/help_menu.h"

#include <fmt/format.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "lexivore/errors.h"
#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/gui/book_viewer/menu_ids.h"
#include "lexivore/gui/restart.h"
#include "lexivore/gui/wx_text.h"
#include "lexivore/i18n/i18n.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/runtime.h"

namespace lexivore::gui::book_viewer {

namespace {

// user_guide varies only the folder, so a translated guide must carry this same name.
constexpr const char* kGuideFile = "lexivore.html";
// The language of the texts in the source, the one guide always built.
constexpr const char* kGuideFallbackLanguage = "en";

void tell_cannot_open(wxWindow& parent, const std::string& message) {
    wxMessageBox(to_wx(message), to_wx(_("Error")), wxOK | wxICON_ERROR, &parent);
}

void open_in_browser(wxWindow& parent, const std::string& url) {
    if (wxLaunchDefaultBrowser(to_wx(url))) return;
    // fmt::runtime is needed because the format string comes from the translation at run time. The
    // named argument lets a translator move {target} within the sentence.
    tell_cannot_open(
        parent, fmt::format(fmt::runtime(_("No application could be started to open {target}.")),
                            fmt::arg("target", url)));
}

}  // namespace

std::filesystem::path HelpMenu::user_guide(const std::filesystem::path& folder,
                                           const std::string& pylang) {
    // With the error_code overload a missing or unreadable path counts as no guide instead of
    // throwing. For "de" this tries folder/de/lexivore.html, then answers folder/en/lexivore.html
    // without testing it; open_shipped_file does that test.
    std::error_code ec;
    const auto own = folder / pylang / kGuideFile;
    if (std::filesystem::is_regular_file(own, ec)) return own;
    return folder / kGuideFallbackLanguage / kGuideFile;
}

bool HelpMenu::open_shipped_file(wxWindow& parent, const std::filesystem::path& path) {
    std::error_code ec;
    // Tested before the launch so that a missing file gets its own message, since xdg-open can be
    // started whatever path it is given.
    if (!std::filesystem::is_regular_file(path, ec)) {
        get_logger("gui.help_menu")
            ->error("The file {} the program ships is missing", path.string());
        tell_cannot_open(
            parent,
            fmt::format(fmt::runtime(_("The file {file} is missing, so it cannot be opened.")),
                        fmt::arg("file", path.string())));
        return false;
    }
    // True means only that spawn_detached threw no OSError; any other exception passes on to the
    // caller.
    try {
        platforms::spawn_detached({"xdg-open", path.string()});
        return true;
    } catch (const OSError& e) {
        get_logger("gui.help_menu")->error("Could not open {}: {}", path.string(), e.what());
        tell_cannot_open(
            parent,
            fmt::format(fmt::runtime(_("No application could be started to open {target}.")),
                        fmt::arg("target", path.string())));
        return false;
    }
}

// create() is called here because a virtual call in BaseMenu's constructor would not reach this
// override.
HelpMenu::HelpMenu(BookViewerWindow& view) : BaseMenu(view) { create(); }

void HelpMenu::create() {
    using Ids = ViewerMenuIds;
    Append(Ids::documentation, to_wx(_("&User guide...\tF1")), to_wx(_("View Lexivore manuals")));
    Append(Ids::changelog, to_wx(_("What's &New...")), to_wx(_("View the application's changelog")));
    Append(Ids::website, to_wx(_("Lexivore &website...")), to_wx(_("Visit the official website of Lexivore")));
    Append(Ids::license, to_wx(_("&License")), to_wx(_("View legal information about this program .")));
    Append(Ids::contributors, to_wx(_("Con&tributors")),
           to_wx(_("View a list of notable contributors to the program.")));
    // Offered only when is_frozen() holds and debug mode is off. The handler below is bound in
    // either case and simply has no item to serve when this one is left out.
    if (is_frozen() && !app.debug) {
        Append(Ids::restart_with_debug, to_wx(_("&Restart with debug-mode enabled")),
               to_wx(_("Restart the program with debug mode enabled to show errors")));
    }
    // The dots are joined on after translation, so the catalogue is asked for the text without
    // them.
    Append(Ids::about, to_wx(_("&About Lexivore") + std::string("...")),
           to_wx(_("Show general information about this program")));

    // The lambdas refer to the window or to nothing, not to this menu, so they do not depend on
    // the menu's lifetime. onAbout is the exception: it is bound with `this`.
    auto& window = view();
    window.Bind(
        wxEVT_MENU,
        [&window](wxCommandEvent&) {
            open_shipped_file(window,
                              user_guide(userguide_path(), i18n::current_language().pylang()));
        },
        Ids::documentation);
    window.Bind(
        wxEVT_MENU,
        [&window](wxCommandEvent&) { open_in_browser(window, AppIdentity::changelog_url()); },
        Ids::changelog);
    window.Bind(
        wxEVT_MENU,
        [&window](wxCommandEvent&) { open_in_browser(window, std::string(AppIdentity::website)); },
        Ids::website);
    window.Bind(
        wxEVT_MENU,
        [&window](wxCommandEvent&) { open_shipped_file(window, resources_path("license.txt")); },
        Ids::license);
    window.Bind(
        wxEVT_MENU,
        [&window](wxCommandEvent&) {
            open_shipped_file(window, resources_path("contributors.txt"));
        },
        Ids::contributors);
    window.Bind(wxEVT_MENU, [](wxCommandEvent&) { restart_application(true); }, Ids::restart_with_debug);
    window.Bind(wxEVT_MENU, &HelpMenu::onAbout, this, Ids::about);
}

// Name, version and website stand on lines of their own; the description and the licence notice
// follow after blank lines, with the last sentence directly under the notice. The translations are
// looked up at each call.
std::string HelpMenu::about_text() {
    return fmt::format(
        "{}\n{}\n{}\n\n{}\n\n{}\n{}",
        AppIdentity::display_name,
        fmt::format(fmt::runtime(_("Version: {version}")), fmt::arg("version", AppIdentity::version)),
        fmt::format(fmt::runtime(_("Website: {website}")), fmt::arg("website", AppIdentity::website)),
        _("Lexivore is an advanced, accessible document reader that enables blind and visually impaired "
          "individuals to read documents in an easy, accessible and hassle-free manner."),
        _("This program is free software: you can redistribute it and/or modify it under the terms of the GNU "
          "General Public License as published by the Free Software Foundation, either version 2 of the License, "
          "or (at your option) any later version. This program is distributed in the hope that it will be useful, "
          "but WITHOUT ANY WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A "
          "PARTICULAR PURPOSE."),
        _("For further details, you can view the full licence from the help menu."));
}

void HelpMenu::onAbout(wxCommandEvent&) {
    const std::string title =
        fmt::format(fmt::runtime(_("About {app_name}")), fmt::arg("app_name", AppIdentity::display_name));
    wxMessageBox(to_wx(about_text()), to_wx(title), wxOK | wxICON_INFORMATION, &view());
}

}  // namespace lexivore::gui::book_viewer
