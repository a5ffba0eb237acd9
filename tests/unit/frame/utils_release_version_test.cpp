/*
 * Checks whether an upstream version counts as newer than the current one, across numeric,
 * pre-release, post-release and unparsable forms.
 */
#include "lexivore/utils/release_version.h"

#include <gtest/gtest.h>

namespace lexivore::utils {
namespace {

TEST(ReleaseVersion, OrdersReleasesInThePublicScheme) {
    struct Case {
        const char* current;
        const char* upstream;
        bool newer;
    };
    // Parts compare as numbers, so 2026.10 follows 2026.9, and a missing part counts as zero, so
    // 2026.1 equals 2026.1.0. The epoch in "1!1.0" outranks the year, while the local suffix
    // "+local" does not make a release newer.
    const Case cases[] = {
        {"2026.1", "2026.2", true},      {"2026.2", "2026.1", false},  {"2026.1", "2026.1.0", false},
        {"2026.1", "2026.1.1", true},    {"2026.9", "2026.10", true},  {"2026.2b1", "2026.2", true},
        {"2026.2a1", "2026.2b1", true},  {"2026.2b2", "2026.2rc1", true}, {"2026.2rc1", "2026.2b2", false},
        {"2026.2", "2026.2.post1", true}, {"2026.2.dev1", "2026.2a1", true}, {"2026.2", "1!1.0", true},
        {"2026.2", "v2026.3", true},     {"2026.2", "2026.2+local", false}, {"2026.2b1", "2026.2-beta.1", false},
        // An upstream text that does not parse is never newer; a current one that does not is older.
        {"2026.1", "latest", false},     {"2026.1", "", false},        {"garbage", "2026.1", true},
        {"2026.1", "2026..2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_newer_version(c.current, c.upstream), c.newer) << c.current << " -> " << c.upstream;
    }
}

}  // namespace
}  // namespace lexivore::utils
