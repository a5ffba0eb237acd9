// The program's identity record and the process state written during start-up.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/command_line_args.h"

namespace lexivore {

struct AppIdentity {
    static constexpr std::string_view name = "lexivore";
    static constexpr std::string_view display_name = "Lexivore";
    static constexpr std::string_view author = "Ember Lynxes";
    static constexpr std::string_view author_email = "lexivore@emberlynxes.org";
    static constexpr std::string_view version = "2026.1";
    static constexpr std::string_view version_ex = "2026.1.0.0";
    static constexpr std::string_view url = "https://github.com/emberlynxes/lexivore";
    static constexpr std::string_view website = "https://emberlynxes.org/lexivore";
    static constexpr std::string_view update_url =
        "https://emberlynxes.org/lexivore/update_info.json";
    static constexpr std::string_view prog_id = "lexivore.a11y.reader.1";
    static constexpr std::string_view arch = sizeof(void*) == 4 ? "x86" : "x64";

    // Process state, written by the start-up.
    int exit_code = 0;
    bool debug = false;
    bool command_line_mode = false;
    DefaultCommandlineArgumentNamespace args;

    static std::string changelog_url() {
        return std::string(url) + "/releases/tag/" + std::string(version);
    }
};

inline AppIdentity app;

// The version grammar (PCRE2), matched against the whole text in any letter case.
inline constexpr std::string_view VERSION_PATTERN =
    R"(\s*v?(?<major>\d+)[-_.]?(?<minor>\d+(?:\.\d+)*))"
    R"((?<pre>[-_.]?(?<pre_type>a|b|rc)[-_.]?(?<pre_number>\d+)?)?)"
    R"((?<post>[-_.]?(?<post_type>post)[-_.]?(?<post_number>\d+)?)?\s*)";

using VersionInfo = std::map<std::string, std::optional<std::string>>;

// The named parts of `version` (absent parts map to nullopt); ValueError when it does not match.
VersionInfo get_version_info(std::string_view version = AppIdentity::version);

// "lexivore/<version> (<url>; <author_email>)".
std::string user_agent();

}  // namespace lexivore
