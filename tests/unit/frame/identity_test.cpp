/*
 * Checks how a version text is split into named parts, which texts are refused, and the exact user
 * agent string. Two of the tests fix the current version, so they must change along with it.
 */
#include "lexivore/identity.h"

#include <gtest/gtest.h>

#include "lexivore/errors.h"

namespace lexivore {
namespace {

using Parts = std::map<std::string, std::optional<std::string>>;

TEST(Identity, VersionInfoNamesEveryPart) {
    const std::optional<std::string> none;
    // Absent parts are expected as keys with an empty value, because the maps are compared whole.
    // The third case shows that outer spaces and a leading V are dropped, letter case is kept, and
    // all numbers after the first make up the minor part, "2.3".
    const struct {
        std::string_view text;
        Parts expected;
    } cases[] = {
        {"2026.1",
         {{"major", "2026"}, {"minor", "1"}, {"pre", none}, {"pre_type", none},
          {"pre_number", none}, {"post", none}, {"post_type", none}, {"post_number", none}}},
        {"2026.1b2",
         {{"major", "2026"}, {"minor", "1"}, {"pre", "b2"}, {"pre_type", "b"},
          {"pre_number", "2"}, {"post", none}, {"post_type", none}, {"post_number", none}}},
        {"  V1.2.3-RC.post4 ",
         // The separator after a pre-release tag belongs to it.
         {{"major", "1"}, {"minor", "2.3"}, {"pre", "-RC."}, {"pre_type", "RC"},
          {"pre_number", none}, {"post", "post4"}, {"post_type", "post"},
          {"post_number", "4"}}},
        {"10_5a_7post",
         {{"major", "10"}, {"minor", "5"}, {"pre", "a_7"}, {"pre_type", "a"},
          {"pre_number", "7"}, {"post", "post"}, {"post_type", "post"}, {"post_number", none}}},
    };
    for (const auto& c : cases) EXPECT_EQ(get_version_info(c.text), c.expected) << c.text;
    EXPECT_EQ(get_version_info(), get_version_info("2026.1"));
}

TEST(Identity, VersionInfoRejectsOtherTexts) {
    // The whole text has to fit: an inner space or anything left over after a valid start is
    // refused.
    for (std::string_view text : {"", "abc", "v", "2026.1 beta", "1.2rc1x", "1.2.post.3.4"}) {
        EXPECT_THROW(get_version_info(text), ValueError) << text;
    }
}

TEST(Identity, UserAgent) {
    EXPECT_EQ(user_agent(),
              "lexivore/2026.1 (https://github.com/emberlynxes/lexivore; lexivore@emberlynxes.org)");
}

}  // namespace
}  // namespace lexivore
