// CLI11 is included in this file only: it costs many seconds per translation unit.
#include "lexivore/app/commandline_handler.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "lexivore/command_line_args.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/runtime.h"
#include "lexivore/signals.h"

namespace lexivore {

namespace {
// Where CLI11 writes one subcommand's values until they are copied into the namespace.
struct SubcommandValues {
    const BaseSubcommandHandler* handler = nullptr;
    CLI::App* parser = nullptr;
    // CLI11 keeps references to the mapped values of `values` and `flags`. A std::map leaves its
    // elements in place when more are added, which a vector or a hash table with open addressing
    // would not.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;
    std::vector<std::pair<std::string, const CLI::Option*>> options;
};

void declare_arguments(SubcommandValues& sub) {
    SubcommandParser declared;
    sub.handler->add_arguments(declared);
    for (const auto& argument : declared.arguments()) {
        const std::string dest = argument.dest();
        switch (argument.kind) {
            case ArgumentSpec::Kind::Flag:
                // The entry is made before CLI11 gets a reference to it, so a flag that is not
                // given still reaches the namespace, as false.
                sub.flags[dest] = false;
                sub.parser->add_flag(argument.name, sub.flags[dest], argument.help);
                break;
            case ArgumentSpec::Kind::Positional:
            case ArgumentSpec::Kind::Option: {
                // Positionals and options share this path because CLI11 tells them apart by the
                // leading dashes of the name.
                auto* option = sub.parser->add_option(argument.name, sub.values[dest], argument.help);
                if (argument.required) option->required();
                sub.options.emplace_back(dest, option);
                break;
            }
        }
    }
}
// "lexivore launcher [--restarted] filename": the subcommand's own words, which the shared
// "Sub command." description does not tell.
std::string usage_line(std::string_view program, const BaseSubcommandHandler& handler) {
    SubcommandParser declared;
    handler.add_arguments(declared);
    std::string line = fmt::format("  {} {}", program, handler.subcommand_name());
    for (const auto& argument : declared.arguments()) {
        std::string word = argument.name;
        // An option shows its value's name after it; a flag takes no value, and a positional is
        // its own value.
        if (argument.kind == ArgumentSpec::Kind::Option) word += " " + argument.dest();
        line += argument.required ? " " + word : " [" + word + "]";
    }
    return line;
}
}  // namespace

std::optional<int> handle_app_commandline_args(int argc, char** argv) {
    signals::app_booting.send();

    DefaultCommandlineArgumentNamespace args;
    // The default when --debug is absent: CLI11 leaves the variable as it is unless the flag is
    // given.
    args.debug = is_running_from_source();

    CLI::App cli{std::string(app.display_name) + " - an accessible document reader",
                 std::string(app.name)};
    cli.add_flag("--debug", args.debug, "Run in debug mode");
    cli.require_subcommand(0, 1);
    std::vector<std::unique_ptr<SubcommandValues>> subcommands;
    std::string usage = "Subcommand usage:";
    for (const auto* handler : registered_subcommands()) {
        usage += "\n" + usage_line(app.name, *handler);
        // Held by pointer, so that the object stays at one address while the vector grows; the
        // parser already refers into it.
        auto sub = std::make_unique<SubcommandValues>();
        sub->handler = handler;
        sub->parser = cli.add_subcommand(std::string(handler->subcommand_name()), "Sub command.");
        declare_arguments(*sub);
        subcommands.push_back(std::move(sub));
    }
    cli.footer(usage);

    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Prints the help text and returns 0, which becomes the exit code.
        throw ProcessExit{cli.exit(e)};
    } catch (const CLI::ParseError& e) {
        // Called for its printed message; its return value is dropped in favour of 2.
        cli.exit(e);
        throw ProcessExit{2};
    }

    for (const auto& sub : subcommands) {
        if (!sub->parser->parsed()) continue;
        args.subcommand_cls = sub->handler;
        args.subparser_name = std::string(sub->handler->subcommand_name());
        for (const auto& [dest, option] : sub->options) {
            // An option that was not given gets no entry, so a handler can tell "absent" from an
            // empty text and choose its own default, as the launcher does with value_or.
            if (option->count() > 0) args.values[dest] = sub->values[dest];
        }
        args.flags = sub->flags;
    }
    // Stored before the handler runs and also when there is no subcommand, so the GUI start finds
    // the same arguments in `app`.
    app.args = args;

    if (args.subcommand_cls == nullptr) return std::nullopt;
    configure_logger("commandline");
    auto log = get_logger("commandline");
    log->info("The application is running in command line mode.");
    log->info("Received command line arguments:\n{}", args.to_string());
    log->debug("Subcommand: {}", *args.subparser_name);
    return args.subcommand_cls->handle_commandline_args(app.args);
}

}  // namespace lexivore
