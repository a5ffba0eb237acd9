/*
 * Runs the bookshelf as a process of its own, from preparation to toolkit shutdown. Formats and
 * the bookshelf provider are registered first, then the toolkit session starts, and only then come
 * configuration, translation, database and the announcement output, so that all of it is in place
 * before the window is made.
 */
#include "lexivore/app/bookshelf_standalone.h"

#include <string>

#include "lexivore/announce.h"
#include "lexivore/app/app.h"
#include "lexivore/app/bootstrap.h"
#include "lexivore/app/toolkit_session.h"
#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/bookshelf/gui/bookshelf_window.h"
#include "lexivore/bookshelf/local_bookshelf/local_bookshelf_provider.h"
#include "lexivore/gui/accessibility.h"
#include "lexivore/gui/screen_reader_output.h"
#include "lexivore/logger.h"
#include "lexivore/runtime.h"
#include "lexivore/signals.h"

namespace lexivore {

void run_bookshelf_standalone() {
    prepare_process(ProcessKind::Bookshelf);
    configure_logger("bookshelf");
    bookshelf::local_bookshelf::register_local_bookshelf_provider();
    // The toolkit reads only its own options; the subcommand has been parsed already.
    std::string program = executable_path().string();
    // The toolkit expects a writable, null-terminated argument array; argc counts only the program
    // name.
    char* argv[] = {program.data(), nullptr};
    int argc = 1;
    ToolkitSession toolkit(argc, argv);
    auto& application = toolkit.application();
    log_diagnostic_info();
    setupSubsystems();
    set_announcement_output_factory(&gui::make_screen_reader_output);
    gui::open_queued_announcements();
    gui::prepare_dialogs_for_screen_reader();

    auto* window = new bookshelf::gui::BookshelfWindow(nullptr);
    application.SetTopWindow(window);
    window->Show(true);
    application.OnRun();
    signals::app_shuttingdown.send(&application);
    // OnRun is called directly here, so OnExit has to be called by hand too, after the shutdown
    // receivers.
    application.OnExit();
}

}  // namespace lexivore
