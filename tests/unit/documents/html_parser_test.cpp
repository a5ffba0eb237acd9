/*
 * Checks the structured HTML parser from three sides: the text it lays out, the ranges it reports
 * for headings, links, lists, quotes, tables and anchors, and the markup it gives back for a
 * single table. Most tests build a parser with from_string and turn its ranges back into UTF-8, so
 * that expectations read as text instead of offsets. Others call the stages beneath it
 * (preprocessing, tree building, rendering) and compare their results with the parser's. The tests
 * share only a constant page and small helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "lexivore/errors.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/structured_text/html_parser_render.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/text.h"

namespace lexivore::structured_text {
namespace {

using T = SemanticElementType;

std::string S(std::u32string_view text) { return utils::utf32_to_utf8(text); }

// Ranges index the UTF-32 text, so the cut is made there and only the piece is converted. Cutting
// the UTF-8 form with the same numbers would drift after the first non-ASCII character.
std::string slice(const StructuredHtmlParser& parser, TextRange range) {
    return S(range.as_slice(parser.get_text()));
}

// Keeps the parser's own order, which several tests rely on. A type with no entry gives an empty
// vector instead of an error, so a test can compare against "none found" directly.
std::vector<std::string> slices(const StructuredHtmlParser& parser, T type) {
    std::vector<std::string> out;
    const auto found = parser.semantic_elements().find(type);
    if (found == parser.semantic_elements().end()) return out;
    for (const TextRange& range : found->second) out.push_back(slice(parser, range));
    return out;
}

// Folds each run of spaces, line feeds and tabs into one space. Runs at either end are folded too,
// not trimmed: " \n a\t" becomes " a ".
std::string collapse_space(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            space = true;
            continue;
        }
        // A run is only remembered while it lasts and written when the next other character
        // arrives, which is what makes it a single space however long it was.
        if (space) out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    if (space) out.push_back(' ');
    return out;
}

// A page with every rule's elements in awkward places: inside links, cells, lists and quotes,
// with white space around and inside them.
constexpr std::string_view kRichPage = R"x(<!DOCTYPE html>
<html><head><title>Rich</title><style>h1 { color: red }</style></head>
<body>
  <h1>  Main   <em>title</em> </h1>
  <p>Intro with <a href="#s1">a link</a>, <a name="n1">a named anchor</a> and
     <q>an <b>inline</b> quote</q>.</p>
  <div aria-role="heading">Aria heading</div>
  <h2 id="s1"><a name="top"></a>Section one</h2>
  <ul>
    <li>first <a href="http://example.com/x">out</a></li>
    <li>second
      <ol start="3"><li>three</li><li>four</li></ol>
    </li>
  </ul>
  <blockquote><p>Quoted</p><p>twice</p></blockquote>
  <table>
    <caption>Figures</caption>
    <tr><th>Name</th><th>Value</th></tr>
    <tr><td><a href="other.html#x">cell link</a></td><td>  42 </td></tr>
    <tr><td><table><tr><td>inner</td><td>table</td></tr></table></td><td>after</td></tr>
  </table>
  <h3>Deep</h3><h4>Four</h4><h5>Five</h5><h6>Six</h6>
  <pre>
keep   this
  layout</pre>
</body></html>)x";

// Derives the expected ranges a second way: each matching element is rendered on its own, and that
// text must equal what the parser's range cuts out of the whole page. Offsets that slip because of
// surrounding text, nesting or white space show up as a mismatch.
TEST(HtmlParser, EveryReportedRangeHoldsExactlyItsElementsText) {
    const auto parser = StructuredHtmlParser::from_string(kRichPage);
    // The parser's elements are matched against a separate tree, so the page goes through the same
    // preprocessing first; otherwise the two could differ in content.
    const HtmlTree tree = parse_html_tree(preprocess_html_string(kRichPage));
    // The renderer reports elements in the order they end: a post-order walk lines up with each
    // type's list of ranges.
    std::vector<const xmlNode*> post_order;
    const xmlNode* root = xmlDocGetRootElement(tree.get());
    // Post-order without recursion: go down to the first child, record a leaf, then climb and
    // record each parent whose children are finished. For <p>a<b>c</b></p> the order is a, c, b,
    // p. Text nodes are recorded as well as elements.
    for (const xmlNode* n = root; n != nullptr;) {
        if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
            n = n->children;
            continue;
        }
        post_order.push_back(n);
        // The test against root comes first, so the climb ends there and never moves on to the
        // root's siblings or its parent.
        while (n != root && n->next == nullptr) {
            n = n->parent;
            post_order.push_back(n);
        }
        n = n == root ? nullptr : n->next;
    }
    std::map<T, std::vector<const xmlNode*>> matched;
    for (const xmlNode* element : post_order) {
        for (const auto& [selector, type] : html_annotation_rules()) {
            // Indexing creates the entry even when nothing matches. Such a type is then compared
            // with an empty list, which catches a parser that reports ranges for it without cause.
            auto& list = matched[type];
            // Two rules may lead to the same type, and one element may satisfy both. It must be
            // listed once, since the parser is expected to report one range for it.
            if (HtmlSelector::parse(selector).matches(element) &&
                std::find(list.begin(), list.end(), element) == list.end()) {
                list.push_back(element);
            }
        }
    }
    std::size_t checked = 0;
    for (auto& [type, elements] : matched) {
        std::vector<std::string> expected;
        for (const xmlNode* element : elements) {
            const std::string alone = S(render_html(element, {}).text);
            // An element that renders to nothing has no range in the parser's lists, so it must
            // not be expected here either.
            if (alone.empty()) continue;
            // White space may differ between an element rendered alone and the same element in the
            // cleaned page text, where some line feeds turn into spaces. Folding both sides leaves
            // the words and their order to compare.
            expected.push_back(collapse_space(alone));
        }
        std::vector<std::string> actual;
        for (const std::string& text : slices(parser, type)) actual.push_back(collapse_space(text));
        EXPECT_EQ(actual, expected) << "type " << static_cast<int>(type);
        checked += actual.size();
    }
    // Guards against an empty success: if both sides found nothing, every comparison above would
    // still pass.
    EXPECT_GE(checked, 15u);
}

TEST(HtmlParser, StructureOfTheRichPage) {
    const auto parser = StructuredHtmlParser::from_string(kRichPage);
    // The div counts as a level 1 heading through its aria-role attribute alone, and takes its
    // place after the real h1.
    EXPECT_EQ(slices(parser, T::HEADING_1), (std::vector<std::string>{"Main title", "Aria heading"}));
    EXPECT_EQ(slices(parser, T::HEADING_2), (std::vector<std::string>{"Section one"}));
    EXPECT_EQ(slices(parser, T::HEADING_6), (std::vector<std::string>{"Six"}));
    // An anchor with only a name is still reported as a link, though it has no target and so is
    // missing from the targets checked below.
    EXPECT_EQ(slices(parser, T::LINK),
              (std::vector<std::string>{"a link", "a named anchor", "out", "cell link"}));
    // Both q and blockquote count as quotes. Inline tags inside leave no trace, while the two
    // quoted paragraphs are parted by a line feed.
    EXPECT_EQ(slices(parser, T::QUOTE), (std::vector<std::string>{"an inline quote", "Quoted\ntwice"}));
    // The inner list ends first and so comes first. Its numbers begin at 3 because of the start
    // attribute, and its lines appear again, without indentation, inside the outer list's range.
    EXPECT_EQ(slices(parser, T::LIST),
              (std::vector<std::string>{"3. three\n4. four", "* first out\n* second\n3. three\n4. four"}));
    // Nested table first, then its parent; rows are lines, cells are parted by tabs.
    EXPECT_EQ(slices(parser, T::TABLE),
              (std::vector<std::string>{"inner\ttable",
                                        "Figures\nName\tValue\ncell link\t42\ninner\ttable\n\tafter"}));
    ASSERT_EQ(parser.table_count(), 2u);

    std::map<std::string, std::string> targets;
    // Keyed by the link's text so that the comparison does not depend on iteration order. This
    // works because no two links with a target in the page share their text.
    for (const auto& [range, href] : parser.link_targets()) targets[slice(parser, range)] = href;
    EXPECT_EQ(targets, (std::map<std::string, std::string>{
                           {"a link", "#s1"}, {"out", "http://example.com/x"}, {"cell link", "other.html#x"}}));

    const TextRange* s1 = parser.anchors().find("s1");
    ASSERT_NE(s1, nullptr);
    EXPECT_EQ(slice(parser, *s1), "Section one");
    // An empty anchor sits where the text after it starts.
    const TextRange* top = parser.anchors().find("top");
    ASSERT_NE(top, nullptr);
    // The anchor comes before the heading's text and holds none itself, so its range has zero
    // length at the heading's start.
    EXPECT_EQ(*top, TextRange(s1->start, s1->start));
    EXPECT_EQ(slice(parser, *parser.anchors().find("n1")), "a named anchor");
    EXPECT_TRUE(parser.styled_elements().empty());
    // Inside pre the three spaces and the indentation survive, unlike the runs in the page's
    // paragraphs.
    EXPECT_NE(S(parser.get_text()).find("keep   this\n  layout"), std::string::npos);
    EXPECT_EQ(S(parser.get_text()).find("color"), std::string::npos);
}

TEST(HtmlParser, LayoutByDisplayRole) {
    struct Case {
        std::string_view html;
        std::string_view text;
    };
    // Some results need working out. A reversed list of two items counts 2, 1, and after value="7"
    // the next item is 8. An empty list item keeps its bullet. In tables an empty leading cell
    // still costs a tab, an empty trailing cell leaves nothing, and a row of empty cells gives no
    // line. Paragraphs and breaks inside a cell become spaces, so they cannot be mistaken for new
    // rows. For two breaks in a row, the first line feed becomes a space.
    const Case cases[] = {
        {"<p>a <b>b</b>c</p><p>d</p>", "a bc\nd"},
        {"<p>  spaced \n\t out  </p>", "spaced out"},
        {"<div>x<div>y</div>z</div>", "x\ny\nz"},
        {"a<br>b<br><br>c", "a\nb \nc"},
        {"<ul><li>a</li><li></li><li>b</li></ul>", "* a\n*\n* b"},
        {"<ol reversed><li>a</li><li>b</li></ol>", "2. a\n1. b"},
        {"<ol><li>a</li><li value=\"7\">b</li><li>c</li></ol>", "1. a\n7. b\n8. c"},
        {"<pre>\n  a\n\tb</pre>", "  a\n\tb"},
        {"<table><tr><td></td><td>b</td><td></td></tr><tr><td></td></tr><tr><td>c</td></tr></table>", "\tb\nc"},
        {"<table><tr><td><p>one</p><p>two</p></td><td>x<br>y</td></tr></table>", "one two\tx y"},
        {"x<script>bad()</script><style>p{}</style><template>t</template><noscript>n</noscript>y", "xy"},
        {"<p hidden>gone</p><dialog>gone</dialog><dialog open>here</dialog>", "here"},
        {"<img alt=\"picture\">text<select><option>o</option></select>", "text"},
        {"<dl><dt>term</dt><dd>meaning</dd></dl>", "term\nmeaning"},
        {"caf\xC3\xA9 &amp; &lt;tag&gt; &eacute;&#x263A;", "caf\xC3\xA9 & <tag> \xC3\xA9\xE2\x98\xBA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(S(StructuredHtmlParser::from_string(c.html).get_text()), c.text) << c.html;
    }
}

TEST(HtmlParser, RendererOptionsOffByDefaultCanBeTurnedOn) {
    const HtmlTree tree = parse_html_tree(R"x(<p><a href="u">l</a><img alt="cat"><img alt="cat"><img alt="dog"></p>)x");
    HtmlRenderOptions options;
    // The document is passed as a node, which libxml2 permits because both structures begin with
    // the same common fields. With default options neither the link's address nor the image
    // captions are written.
    EXPECT_EQ(S(render_html(reinterpret_cast<xmlNode*>(tree.get()), options).text), "l");
    options.display_images = true;
    options.display_links = true;
    EXPECT_EQ(S(render_html(reinterpret_cast<xmlNode*>(tree.get()), options).text), "l (u)catcatdog");
    // Of the two adjacent "cat" captions one is dropped, while "dog" stays. The options add up
    // from step to step, so the link address is still shown.
    options.deduplicate_captions = true;
    EXPECT_EQ(S(render_html(reinterpret_cast<xmlNode*>(tree.get()), options).text), "l (u)catdog");
}

TEST(HtmlParser, SelectorForms) {
    const HtmlTree tree = parse_html_tree(R"x(<a href="x" aria-role="heading">1</a><a>2</a>)x");
    const xmlNode* first = find_first_element(reinterpret_cast<xmlNode*>(tree.get()), "a");
    // The next sibling is the second link only because the markup has no white space between the
    // two; a space there would put a text node in between.
    const xmlNode* second = first->next;
    EXPECT_TRUE(HtmlSelector::parse("a").matches(second));
    EXPECT_TRUE(HtmlSelector::parse("a#href").matches(first));
    EXPECT_FALSE(HtmlSelector::parse("a#href").matches(second));
    EXPECT_TRUE(HtmlSelector::parse("#aria-role=heading").matches(first));
    // Values must be equal as a whole: "head" is a prefix of "heading" and still does not match.
    EXPECT_FALSE(HtmlSelector::parse("#aria-role=head").matches(first));
    EXPECT_FALSE(HtmlSelector::parse("p#href").matches(first));
    // Three malformed forms are refused while parsing the selector: nothing at all, a "#" without
    // an attribute name, and a tag combined with an attribute value.
    EXPECT_THROW(HtmlSelector::parse(""), ValueError);
    EXPECT_THROW(HtmlSelector::parse("a#"), ValueError);
    EXPECT_THROW(HtmlSelector::parse("a#b=c"), ValueError);
}

TEST(HtmlParser, CasesFromTheFormatsThatUseIt) {
    // An XHTML file with an XML declaration renders as if it had none.
    const auto xhtml = StructuredHtmlParser::from_string(
        "  <?xml version=\"1.0\" encoding=\"utf-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><h1>T</h1>"
        "<p>x</p></body></html>");
    EXPECT_EQ(S(xhtml.get_text()), "T\nx");
    EXPECT_EQ(slices(xhtml, T::HEADING_1), std::vector<std::string>{"T"});

    const auto headings = StructuredHtmlParser::from_string("<h1>A</h1><p>text</p><h3>B</h3>");
    // The text is "A\ntext\nB". A takes position 0, the line feed 1, "text" 2 to 5 and another
    // line feed 6, so B is at 7. Ends are exclusive.
    EXPECT_EQ(headings.semantic_elements(),
              (SemanticStructure{{T::HEADING_1, {TextRange(0, 1)}}, {T::HEADING_3, {TextRange(7, 8)}}}));

    const auto named = StructuredHtmlParser::from_string(R"x(<a name="only">x</a> <a name="n" href="#only">y</a>)x");
    EXPECT_EQ(slices(named, T::LINK), (std::vector<std::string>{"x", "y"}));
    // Both elements are links, but only the one with an href has a target.
    ASSERT_EQ(named.link_targets().size(), 1u);
    EXPECT_EQ(named.link_targets().begin()->second, "#only");

    // id wins over name; a later element with the same value replaces the range, keeping the
    // first place in the order.
    const auto ids = StructuredHtmlParser::from_string(
        R"x(<p id="s1">Hello</p><p id="z" name="ignored">Z</p><p id="a">one</p><p id="s1">again</p>)x");
    std::vector<std::string> keys;
    for (const auto& [key, range] : ids.anchors()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"s1", "z", "a"}));
    EXPECT_EQ(slice(ids, *ids.html_id_ranges().find("s1")), "again");
    EXPECT_FALSE(ids.anchors().contains("ignored"));
}

TEST(HtmlParser, TablesWithoutTextAreNotCollected) {
    const auto parser = StructuredHtmlParser::from_string(
        "<table><tr><td> </td></tr></table><table></table><p>p</p>"
        "<table><tr><td>one</td></tr></table><table><tr><td><a href=\"u\">two</a></td></tr></table>");
    // The first table holds only white space and the second has no rows, so neither is counted.
    // Indexes run over the collected tables alone: index 1 below is the fourth table in the
    // source.
    EXPECT_EQ(slices(parser, T::TABLE), (std::vector<std::string>{"one", "two"}));
    ASSERT_EQ(parser.table_count(), 2u);
    const std::string markup = parser.get_table_markup(1);
    EXPECT_NE(markup.find("<td>two</td>"), std::string::npos) << markup;
    // The link's tag is dropped from the markup but its text stays in the cell.
    EXPECT_EQ(markup.find("<a"), std::string::npos);
    // The markup is a complete document of its own, with its charset declared, so it can be used
    // without the page it came from.
    EXPECT_TRUE(markup.starts_with("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body><table>"));
    EXPECT_TRUE(markup.ends_with("</table></body></html>"));
    // Valid indexes stop at table_count() - 1, so with two tables index 2 already throws.
    EXPECT_THROW(parser.get_table_markup(2), LookupError);
}

TEST(HtmlParser, TableMarkupKeepsStructureAndDropsActiveContent) {
    const auto parser = StructuredHtmlParser::from_string(R"x(<table onclick="steal()" style="x" class="c">
      <caption>Cap <script>alert(1)</script></caption>
      <thead><tr><th scope="col" abbr="N" onmouseover="x()">Name</th><th id="h2">V</th></tr></thead>
      <tbody><tr><td colspan="2" rowspan="1" headers="h2" data-x="1"><b>bold</b> <a href="javascript:bad()">link</a>
        <iframe src="http://evil/">frame text</iframe><object data="x">obj</object>
        <form action="http://evil/"><input name="p"><button>Go</button></form>
        <img src="http://evil/pixel.gif" alt="remote"><img src="data:image/png;base64,AAAA" alt="inline">
        <svg><script>bad()</script></svg><custom-el>kept "text" &amp; more</custom-el></td></tr></tbody>
    </table>)x");
    ASSERT_EQ(parser.table_count(), 1u);
    const std::string markup = parser.get_table_markup(0);
    // A plain substring search over the whole markup, so none of these words may occur in text
    // that is meant to stay. Script, iframe, object and button vanish along with their content;
    // the link and the custom element lose only their tags. The image with a remote source goes,
    // including its alt text.
    for (std::string_view gone : {"onclick", "steal", "style", "class", "script", "alert", "onmouseover", "javascript",
                                  "<a", "iframe", "frame text", "object", "obj", "form", "input", "button", "Go",
                                  "evil", "remote", "svg", "data-x", "custom-el"}) {
        EXPECT_EQ(markup.find(gone), std::string::npos) << gone << " in " << markup;
    }
    // These strings also fix the order of the kept attributes, the trailing space left where the
    // script stood in the caption, and the ampersand being escaped again on output while quotes in
    // text are not.
    for (std::string_view kept : {"<caption>Cap </caption>", "<th scope=\"col\" abbr=\"N\">Name</th>",
                                  "<th id=\"h2\">V</th>", "<td colspan=\"2\" rowspan=\"1\" headers=\"h2\">",
                                  "<b>bold</b> link", "<img src=\"data:image/png;base64,AAAA\" alt=\"inline\">",
                                  "kept \"text\" &amp; more", "<thead><tr>", "</tbody>"}) {
        EXPECT_NE(markup.find(kept), std::string::npos) << kept << " not in " << markup;
    }
}

TEST(HtmlParser, BlankHtmlIsInvalid) {
    // The last sample consists of U+2028, a space and U+00A0, so blank means Unicode white space
    // and not just the ASCII kind.
    for (std::string_view html : {"", "   \n\t ", "\xE2\x80\xA8 \xC2\xA0"}) {
        try {
            StructuredHtmlParser::from_string(html);
            ADD_FAILURE() << "no error for blank html";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Invalid html content");
        }
    }
}

TEST(HtmlParser, HostileInput) {
    // Deep nesting: no recursion anywhere in parse, render or table serialisation.
    std::string deep;
    // Adds up to 400,000 start tags with no end tag, leaving the parser to close them at the end
    // of the input.
    for (int i = 0; i < 100000; ++i) deep += "<div><table><tr><td>";
    deep += "x";
    const auto nested = StructuredHtmlParser::from_string(deep);
    EXPECT_EQ(S(nested.get_text()), "x");
    EXPECT_FALSE(nested.get_table_markup(0).empty());

    // One 50 MB line of text.
    std::string line = "<p>";
    line.append(50u << 20, 'a');
    const auto big = StructuredHtmlParser::from_string(line);
    // An exact size shows that the run was neither cut short nor given extra line feeds along the
    // way.
    EXPECT_EQ(big.get_text().size(), 50u << 20);

    // Invalid UTF-8 and NUL bytes become U+FFFD; CR-only and CR LF line ends become line feeds.
    constexpr char raw[] = "<p>a\xFF\xFE" "b\0c</p><pre>one\rtwo\r\nthree</pre>";
    // The explicit length keeps the NUL in the middle, where a constructor taking only the pointer
    // would stop, and leaves out the literal's own terminator.
    const std::string bytes(raw, sizeof(raw) - 1);
    // Each invalid byte is replaced separately, so the two bytes after "a" give two replacement
    // characters.
    EXPECT_EQ(S(StructuredHtmlParser::from_string(bytes).get_text()),
              "a\xEF\xBF\xBD\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\none\ntwo\nthree");

    // Decomposed characters are composed (NFC) and the Unicode line separators become line feeds.
    EXPECT_EQ(S(StructuredHtmlParser::from_string("<pre>e\xCC\x81\xE2\x80\xA8x</pre>").get_text()), "\xC3\xA9\nx");
}

TEST(HtmlParser, CleanUpKeepsLengthAndOffsets) {
    const std::string_view html = "<pre>a\n\n\nb</pre><p>c</p><br><br><br><h2>d</h2>";
    const HtmlTree tree = parse_html_tree(preprocess_html_string(html));
    // This is the renderer's text before the parser's clean-up, the base for comparing lengths and
    // offsets.
    const std::u32string raw = render_html(reinterpret_cast<xmlNode*>(tree.get()), {}).text;
    const auto parser = StructuredHtmlParser::from_string(html);
    ASSERT_EQ(parser.get_text().size(), raw.size());
    // In a run of line feeds all but the last become spaces: the three after "a" turn into two
    // spaces and one line feed. Replacing instead of deleting keeps each later offset valid.
    EXPECT_EQ(S(parser.get_text()), "a  \nb\nc   \nd");
    const TextRange heading = parser.semantic_elements().at(T::HEADING_2).front();
    EXPECT_EQ(heading.as_slice(raw), heading.as_slice(parser.get_text()));
}

TEST(HtmlParser, NormalizeWorksInBoundedPieces) {
    // Two pieces, the cut falling inside text that needs repair on both sides.
    std::string html = "<p>";
    // The opening tag and the filler end 7 characters short of the limit. The first decomposed
    // letter therefore lies just before it, and the CR LF and the second letter just after.
    html.append(MAX_DECODE_LENGTH - 10, 'x');
    html += "e\xCC\x81</p><p>\r\ne\xCC\x81</p>";
    const std::string normalised = normalize_html(html);
    EXPECT_TRUE(normalised.ends_with("x\xC3\xA9</p><p>\n\xC3\xA9</p>"));
}

}  // namespace
}  // namespace lexivore::structured_text
