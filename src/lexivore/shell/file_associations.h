// The association operations the dialog, the first-run prompt and the `shell` subcommand use.
// From a source tree they only log a warning; elsewhere they act on the platform's backend
// (the freedesktop one on Linux). Failures are logged and swallowed.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "lexivore/shell/association_backend.h"

namespace lexivore::shell {

using Extensions = std::optional<std::set<std::string>>;  // nothing: every associable type

// The platform's backend, made once.
AssociationBackend& default_association_backend();

void shell_integrate(const Extensions& supported = std::nullopt);
void shell_disintegrate(const Extensions& supported = std::nullopt);
// `ext` must be one of the associable extensions (false otherwise).
bool is_file_type_associated(const std::string& ext);

// The first-run prompt: whether it is due for the stored `set_file_assoc` state (0 never shown,
// -1 never again, else the count of types when last shown) and `count` types now.
inline bool is_first_run_prompt_due(long long stored, long long count) { return stored >= 0 && stored != count; }

// The same on a given backend (no source-tree check).
void shell_integrate(AssociationBackend& backend, const Extensions& supported);
void shell_disintegrate(AssociationBackend& backend, const Extensions& supported);
bool is_file_type_associated(AssociationBackend& backend, const std::string& ext);

}  // namespace lexivore::shell
