/*
 * Turns a request for some or all document types into a call on an association backend. The
 * overloads without a backend first check for a source tree, then pass the shared default backend
 * to the overloads that take one. Those look up the type entries with get_ext_info, call the
 * backend and log a failed change instead of raising it.
 */
#include "lexivore/shell/file_associations.h"

#include <fmt/ranges.h>

#include "lexivore/logger.h"
#include "lexivore/runtime.h"
#include "lexivore/shell/xdg_associations.h"

namespace lexivore::shell {
namespace {
auto log() { return get_logger("shell"); }

bool refused_from_source() {
    if (!is_running_from_source()) return false;
    log()->warn("File association is not available when running from source.");
    return true;
}

std::string describe(const Extensions& supported) {
    return supported ? fmt::format("{}", fmt::join(*supported, ", ")) : std::string("all");
}
}  // namespace

// Built on the first call and kept until the program ends, so the environment and the executable
// path are read once; later changes to the environment have no effect on it.
AssociationBackend& default_association_backend() {
    static XdgAssociations backend(XdgFolders::from_environment(), executable_path());
    return backend;
}

void shell_integrate(AssociationBackend& backend, const Extensions& supported) {
    log()->info("Registering file associations for extensions {}", describe(supported));
    try {
        backend.integrate(get_ext_info(supported));
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to register file associations", error);
    }
}

void shell_disintegrate(AssociationBackend& backend, const Extensions& supported) {
    log()->info("Unregistering file associations for extensions {}", describe(supported));
    try {
        // `all` is true just for an absent set. A set that happens to name every type still counts
        // as a selection.
        backend.disintegrate(get_ext_info(supported), !supported.has_value());
    } catch (const std::exception& error) {
        log_exception(*log(), "Failed to remove file associations", error);
    }
}

bool is_file_type_associated(AssociationBackend& backend, const std::string& ext) {
    const auto info = get_ext_info(std::set<std::string>{ext});
    const auto found = info.find(ext);
    // An extension without an entry is answered here, without asking the backend.
    if (found == info.end()) return false;
    return backend.is_associated(ext, found->second);
}

void shell_integrate(const Extensions& supported) {
    if (!refused_from_source()) shell_integrate(default_association_backend(), supported);
}

void shell_disintegrate(const Extensions& supported) {
    if (!refused_from_source()) shell_disintegrate(default_association_backend(), supported);
}

bool is_file_type_associated(const std::string& ext) {
    if (is_running_from_source()) return false;
    return is_file_type_associated(default_association_backend(), ext);
}

}  // namespace lexivore::shell
