/*
 * Checks that HTML escaping replaces markup characters and both quotes.
 */
#include "lexivore/utils/html.h"

#include <gtest/gtest.h>

namespace lexivore::utils {
namespace {

TEST(EscapeHtml, EscapesMarkupAndBothQuotes) {
    EXPECT_EQ(escape_html(R"(<a href="x">Tom's & Jerry's</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom&apos;s &amp; Jerry&apos;s&lt;/a&gt;");
    // An existing entity is escaped again; accented UTF-8 text passes unchanged.
    EXPECT_EQ(escape_html("&amp; caf\xC3\xA9"), "&amp;amp; caf\xC3\xA9");
    EXPECT_EQ(escape_html(""), "");
}

}  // namespace
}  // namespace lexivore::utils
