/*
 * Holds parsed command line values, describes the arguments a subcommand accepts, and keeps the
 * process-wide list of subcommand handlers. Handlers enter through register_subcommand and are
 * read back as plain pointers, both under one mutex. The registry owns them and nothing here
 * removes one, so those references and pointers stay usable.
 */
#include "lexivore/command_line_args.h"

#include <algorithm>
#include <mutex>

namespace lexivore {

namespace {
struct SubcommandRegistry {
    std::mutex mutex;
    std::vector<std::unique_ptr<BaseSubcommandHandler>> handlers;
};

SubcommandRegistry& subcommand_registry() {
    static auto* registry = new SubcommandRegistry;  // handlers are used until the very end
    return *registry;
}
}  // namespace

std::optional<std::string> DefaultCommandlineArgumentNamespace::get(std::string_view name) const {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// A flag that was never stored reads as false, the same as one stored as false.
bool DefaultCommandlineArgumentNamespace::flag(std::string_view name) const {
    auto it = flags.find(std::string(name));
    return it != flags.end() && it->second;
}

std::string DefaultCommandlineArgumentNamespace::to_string() const {
    std::string out = "debug=" + std::string(debug ? "True" : "False");
    out += ", subcommand_cls=" +
           (subcommand_cls ? std::string(subcommand_cls->class_name()) : std::string("None"));
    out += ", subparser_name=" + subparser_name.value_or("None");
    for (const auto& [name, value] : values) out += ", " + name + "=" + value;
    for (const auto& [name, value] : flags) out += ", " + name + "=" + (value ? "True" : "False");
    return out;
}

// Turns an argument name into a lookup key: "--log-level" loses its leading dashes and becomes
// "log_level". The name needs at least one other character, since substr throws for dashes alone.
std::string ArgumentSpec::dest() const {
    std::string key = name.substr(name.find_first_not_of('-'));
    std::replace(key.begin(), key.end(), '-', '_');
    return key;
}

void SubcommandParser::add_positional(std::string name, std::string help, bool required) {
    arguments_.push_back({ArgumentSpec::Kind::Positional, std::move(name), std::move(help), required});
}

void SubcommandParser::add_flag(std::string name, std::string help) {
    arguments_.push_back({ArgumentSpec::Kind::Flag, std::move(name), std::move(help), false});
}

void SubcommandParser::add_option(std::string name, std::string help, bool required) {
    arguments_.push_back({ArgumentSpec::Kind::Option, std::move(name), std::move(help), required});
}

const BaseSubcommandHandler& register_subcommand(std::unique_ptr<BaseSubcommandHandler> handler) {
    auto& registry = subcommand_registry();
    std::lock_guard lock(registry.mutex);
    auto same = std::find_if(registry.handlers.begin(), registry.handlers.end(), [&](const auto& h) {
        return h->subcommand_name() == handler->subcommand_name();
    });
    // The first handler registered under a name wins; the new one is destroyed on return and the
    // caller gets the existing one.
    if (same != registry.handlers.end()) return **same;
    registry.handlers.push_back(std::move(handler));
    // Growing the vector moves only the owning pointers, not the handlers, so this reference
    // survives later registrations.
    return *registry.handlers.back();
}

std::vector<const BaseSubcommandHandler*> registered_subcommands() {
    auto& registry = subcommand_registry();
    std::lock_guard lock(registry.mutex);
    // Copied under the lock, so callers can iterate without holding it; later registrations do not
    // appear in the copy.
    std::vector<const BaseSubcommandHandler*> out;
    for (const auto& h : registry.handlers) out.push_back(h.get());
    return out;
}

}  // namespace lexivore
