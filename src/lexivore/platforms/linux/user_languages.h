// The Linux sources of the user's languages.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace lexivore::platforms::linux_backend {

// The languages named by LANGUAGE (a colon-separated list), else by the first of LC_ALL,
// LC_MESSAGES and LANG that is set: "fr_FR.UTF-8@euro" gives "fr-FR"; C and POSIX give none.
std::vector<std::string> preferred_languages_from_environment(
    const std::function<const char*(const char*)>& getenv);

}  // namespace lexivore::platforms::linux_backend
