/*
 * Adds two subcommands to the command line: one manages file associations, the other ends other
 * running instances. Each handler does its work through the shell functions and answers with an
 * exit code. The association flags are offered according to how the copy is packaged, and the
 * document formats are registered before a flag is acted on.
 */
#include "lexivore/shell/gui/shell_subcommands.h"

#include "lexivore/command_line_args.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/runtime.h"
#include "lexivore/shell/file_associations.h"
#include "lexivore/shell/gui/file_association_dialog.h"
#include "lexivore/shell/other_instances.h"

namespace lexivore::shell::gui {
namespace {

class ShellSubcommand final : public BaseSubcommandHandler {
public:
    std::string_view subcommand_name() const override { return "shell"; }
    std::string_view class_name() const override { return "ShellSubcommand"; }
    void add_arguments(SubcommandParser& parser) const override {
        // Only an installed copy has associations to manage.
        if (!is_installed()) return;
        parser.add_flag("--shell-integrate", "Associate all supported file types with Lexivore");
        parser.add_flag("--shell-disintegrate", "Remove the file associations of Lexivore");
        parser.add_flag("--setup-file-assoc", "Show the file association dialog");
    }
    // Flags are added with dashes and read back with underscores: "--shell-integrate" becomes
    // "shell_integrate". They do not exclude each other and run in the order written here, so with
    // both the first and the second given, removal comes after association.
    std::optional<int> handle_commandline_args(const DefaultCommandlineArgumentNamespace& args) const override {
        // The associable types are the registered formats; this process has not registered them.
        document::register_document_formats();
        if (args.flag("shell_integrate")) shell_integrate();
        if (args.flag("shell_disintegrate")) shell_disintegrate();
        // Blocks until the dialog is closed, since it runs its own main loop.
        if (args.flag("setup_file_assoc")) show_file_association_dialog();
        return 0;
    }
};

// Takes no flags of its own, so add_arguments is not overridden.
class KillOtherInstancesSubcommand final : public BaseSubcommandHandler {
public:
    std::string_view subcommand_name() const override { return "kill-other-instances"; }
    std::string_view class_name() const override { return "KillOtherInstancesSubcommand"; }
    std::optional<int> handle_commandline_args(const DefaultCommandlineArgumentNamespace&) const override {
        kill_other_running_instances();
        return 0;
    }
};

}  // namespace

void register_shell_subcommands() {
    register_subcommand<ShellSubcommand>();
    register_subcommand<KillOtherInstancesSubcommand>();
}

}  // namespace lexivore::shell::gui
