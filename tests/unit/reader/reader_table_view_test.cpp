/*
 * Checks the markup prepared for the table window and the title shown above it.
 * improve_table_markup is compared as exact strings, because both the changes it makes and the
 * text it leaves alone matter. It turns an all-bold first row into a header and adds a hidden
 * caption where none exists; table_view_title then reads the caption back from such markup.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexivore/reader/reader_table_view.h"

namespace lexivore {
namespace {

using reader_table::HIDDEN_CAPTION;
using reader_table::improve_table_markup;
using reader_table::table_view_title;

// Held as a std::string so that the expected values can be joined with + to raw literals.
const std::string kCaption(HIDDEN_CAPTION);

TEST(TableView, MarkupOutputs) {
    struct Case {
        const char* name;
        std::string markup;
        std::string expected;
    };
    // The space in "<table >" marks a start tag that was written anew: it appears where a row was
    // promoted, while tables without promotion keep "<table>" byte for byte. Rewriting is also why
    // title='say "hi"' comes back in double quotes with &quot; inside. In the TABLE case the id
    // holds a ">", so the caption must go after the real end of the tag and not after the first
    // ">".
    const std::vector<Case> cases = {
        {"bold first row in a tbody becomes the header",
         R"(<table class="t" border="1"><tbody><tr><td><b>Name</b></td><td><strong>Price</strong></td></tr>)"
         R"(<tr><td>Tea</td><td>3</td></tr></tbody></table>)",
         R"(<table class="t" border="1">)" + kCaption +
             R"(<thead><tr><th><b>Name</b></th><th><strong>Price</strong></th></tr></thead>)"
             R"(<tbody><tr><td>Tea</td><td>3</td></tr></tbody></table>)"},
        {"rows straight under the table: only the first is moved, the others stay unwrapped",
         R"(<table><tr><td><b>A</b></td></tr><tr><td>1</td></tr></table>)",
         "<table >" + kCaption +
             R"(<thead><tr><th><b>A</b></th></tr></thead><tr><td>1</td></tr></table>)"},
        {"an existing caption is kept and no hidden one added",
         R"(<table><caption>Prices</caption><tr><td><b>A</b></td></tr></table>)",
         R"(<table ><caption>Prices</caption><thead><tr><th><b>A</b></th></tr></thead></table>)"},
        {"a later tbody stays as it is",
         R"(<table><tbody><tr><td><b>A</b></td></tr></tbody><tbody><tr><td>2</td></tr></tbody></table>)",
         "<table >" + kCaption +
             R"(<thead><tr><th><b>A</b></th></tr></thead><tbody></tbody><tbody><tr><td>2</td></tr></tbody></table>)"},
        {"a header already there: only the caption, after the first table tag whatever its case",
         R"(<p>x</p><TABLE id="a>b"><thead><tr><th>A</th></tr></thead></TABLE>)",
         R"(<p>x</p><TABLE id="a>b">)" + kCaption +
             R"(<thead><tr><th>A</th></tr></thead></TABLE>)"},
        {"one cell not bold: no promotion",
         R"(<table><tr><td><b>A</b></td><td>B</td></tr></table>)",
         "<table>" + kCaption + R"(<tr><td><b>A</b></td><td>B</td></tr></table>)"},
        {"a first row of header cells only has no td: no promotion",
         R"(<table><tr><th>A</th></tr></table>)",
         "<table>" + kCaption + R"(<tr><th>A</th></tr></table>)"},
        {"captioned table without a bold row is unchanged",
         R"(<table><caption>C</caption><tr><td>1</td></tr></table>)",
         R"(<table><caption>C</caption><tr><td>1</td></tr></table>)"},
        {"no table at all", R"(<p>no table</p>)", R"(<p>no table</p>)"},
        {"attribute values are quoted safely",
         R"(<table title='say "hi" &amp; go'><tr><td><b>A</b></td></tr></table>)",
         R"(<table title="say &quot;hi&quot; &amp; go">)" + kCaption +
             R"(<thead><tr><th><b>A</b></th></tr></thead></table>)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(improve_table_markup(c.markup), c.expected) << c.name;
    }
}

TEST(TableView, TitleNamesTheCaption) {
    // The improved markup does carry a caption here, but the hidden one must not be taken for a
    // title.
    EXPECT_EQ(table_view_title(improve_table_markup("<table><tr><td><b>A</b></td></tr></table>")),
              "Table View");
    // Outer whitespace is trimmed and the line break inside becomes one space. A caption of blanks
    // only, as in the last check, counts as none.
    EXPECT_EQ(table_view_title(
                  "<table><caption>\n  Prices\nof tea </caption><tr><td>1</td></tr></table>"),
              "Prices of tea · Table View");
    EXPECT_EQ(table_view_title("<table><caption> </caption></table>"), "Table View");
}

}  // namespace
}  // namespace lexivore
