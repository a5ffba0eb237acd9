// The parsed command line and the subcommand framework. The parser itself (CLI11) lives in
// commandline_handler.cpp alone; modules declare their subcommands here without it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexivore {

class BaseSubcommandHandler;

// The parsed arguments, readable everywhere as `app.args`.
struct DefaultCommandlineArgumentNamespace {
    bool debug = false;
    const BaseSubcommandHandler* subcommand_cls = nullptr;
    std::optional<std::string> subparser_name;
    // The subcommand's own arguments by name ("filename", "restarted"); absent when not given.
    std::map<std::string, std::string> values;
    std::map<std::string, bool> flags;

    std::optional<std::string> get(std::string_view name) const;
    bool flag(std::string_view name) const;
    // Every field with its value, for the log.
    std::string to_string() const;
};

// What a subcommand declares: positional arguments, flags ("--restarted") and valued options.
struct ArgumentSpec {
    enum class Kind { Positional, Flag, Option };
    Kind kind = Kind::Positional;
    std::string name;  // "filename", "--restarted", "--output"
    std::string help;
    bool required = false;

    // The key under which the parsed value is stored: the name without leading dashes, with
    // inner dashes as underscores ("--shell-integrate" -> "shell_integrate").
    std::string dest() const;
};

class SubcommandParser {
public:
    void add_positional(std::string name, std::string help, bool required = true);
    void add_flag(std::string name, std::string help);
    void add_option(std::string name, std::string help, bool required = false);
    const std::vector<ArgumentSpec>& arguments() const { return arguments_; }

private:
    std::vector<ArgumentSpec> arguments_;
};

// A subcommand: one object per class, made by register_subcommand and never copied.
class BaseSubcommandHandler {
public:
    virtual ~BaseSubcommandHandler() = default;
    // The word on the command line.
    virtual std::string_view subcommand_name() const = 0;
    // For the text form of the arguments.
    virtual std::string_view class_name() const = 0;
    virtual void add_arguments(SubcommandParser& parser) const { (void)parser; }
    // An exit code ends the process without a GUI; nothing lets the GUI start go on.
    virtual std::optional<int> handle_commandline_args(
        const DefaultCommandlineArgumentNamespace& args) const = 0;
};

// Registers a subcommand class and answers its object; registering a word again keeps the
// first object, so registration may run more than once.
const BaseSubcommandHandler& register_subcommand(std::unique_ptr<BaseSubcommandHandler> handler);
template <class T>
const BaseSubcommandHandler& register_subcommand() {
    return register_subcommand(std::make_unique<T>());
}

// Every registered subcommand, in registration order.
std::vector<const BaseSubcommandHandler*> registered_subcommands();

// The process asks to end with this code (a usage error, --help, a test hook); main turns it
// into the exit code without the fatal report.
struct ProcessExit {
    int code = 0;
};

}  // namespace lexivore
