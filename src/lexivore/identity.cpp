#include "lexivore/identity.h"

#include <array>
#include <regex>

#include "lexivore/errors.h"

namespace lexivore {

namespace {
constexpr std::array<const char*, 8> kVersionParts = {
    "major", "minor", "pre", "pre_type", "pre_number", "post", "post_type", "post_number"};
}  // namespace

VersionInfo get_version_info(std::string_view version) {
    static const std::regex pattern(std::string(VERSION_PATTERN),
                                    std::regex::ECMAScript | std::regex::icase);
    std::match_results<std::string_view::const_iterator> match;
    if (!std::regex_match(version.begin(), version.end(), match, pattern)) {
        throw ValueError("Invalid version string: " + std::string(version));
    }
    VersionInfo info;
    for (std::size_t i = 0; i < kVersionParts.size(); ++i) {
        const auto& group = match[i + 1];
        info[kVersionParts[i]] =
            group.matched ? std::optional<std::string>(group.str()) : std::nullopt;
    }
    return info;
}

std::string user_agent() {
    return std::string(app.name) + "/" + std::string(app.version) + " (" + std::string(app.url) +
           "; " + std::string(app.author_email) + ")";
}

}  // namespace lexivore
