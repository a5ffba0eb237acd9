/*
 * Keeps a process-wide table from error type names to functions that throw that type. A sender
 * names its error with error_type_name(), and the receiver passes that name to
 * throw_remote_error() to raise it again. One mutex guards the table against concurrent
 * registration and lookup.
 */
#include "lexivore/concurrency/concurrency_errors.h"

#include <map>
#include <mutex>
#include <typeinfo>

#include <boost/core/demangle.hpp>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/safe_extract.h"

namespace lexivore {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, ErrorThrower, std::less<>> throwers;

    template <class E>
    void add() {
        // A throwaway instance supplies the key, so it matches what error_type_name() reports for
        // the same class.
        throwers[E("").type_name()] = [](const std::string& message) { throw E(message); };
    }

    Registry() {
        add<LexivoreError>();
        add<ValueError>();
        add<LookupError>();
        add<KeyError>();
        add<RuntimeError>();
        add<NotImplementedError>();
        add<ConnectionError>();
        add<OSError>();
        add<TypeError>();
        add<WorkerProcessError>();
        add<CancelledError>();
        add<platforms::TimeoutError>();
        add<utils::ArchiveError>();
        add<utils::ArchivePasswordError>();
    }
};

Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

void register_error_type(const std::string& type_name, ErrorThrower thrower) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.throwers[type_name] = std::move(thrower);
}

std::string error_type_name(const std::exception& error) {
    if (const auto* ours = dynamic_cast<const LexivoreError*>(&error)) return ours->type_name();
    return boost::core::demangle(typeid(error).name());
}

void throw_remote_error(const std::string& type_name, const std::string& message) {
    // The thrower is copied out under the lock and called after its release, so it may itself
    // register types without deadlock.
    ErrorThrower thrower;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (auto it = r.throwers.find(type_name); it != r.throwers.end()) thrower = it->second;
    }
    if (thrower) thrower(message);
    // Also reached if a registered thrower returns, which keeps the [[noreturn]] promise.
    throw RemoteError(type_name, message);
}

}  // namespace lexivore
