// The DOCX-to-HTML converter and the ZIP reader under it.
#include <gtest/gtest.h>

#include <string>

#include "lexivore/document/formats/docx_to_html.h"
#include "lexivore/document/zip_archive.h"
#include "office_fixtures.h"

namespace lexivore::document::formats {
namespace {

namespace office = lexivore::testing::office;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::write_file;

// The prefix w in each WordprocessingML part built here is bound to this namespace; the
// relationships part uses its own default namespace.
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The body is pasted in as raw XML, so callers pass complete elements and escape their own text.
// The prefix r is bound as well, because hyperlinks name their relationship through r:id.
std::string document_xml(const std::string& body) {
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document xmlns:w=\"") + kW +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><w:body>" + body +
           "</w:body></w:document>";
}

// The document body refers to these entries by Id. The target of rLink holds an escaped ampersand
// that must be escaped in the resulting href too. No entry has the Id rMissing, so a link that
// uses it has to come out as its bare text.
constexpr const char* kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rStyles" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
<Relationship Id="rNumbering" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/>
<Relationship Id="rNotes" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>
<Relationship Id="rEnd" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes" Target="endnotes.xml"/>
<Relationship Id="rLink" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.org/a?b=1&amp;c=2" TargetMode="External"/>
</Relationships>)";

// The style ids do not spell out a heading level, so it has to come from the style's name or its
// outline level. Kop2 is based on Kop1 but its own name wins, giving h2. Loop is based on itself,
// so a walk up the chain must stop on a repeat; its outline level 2 counts from zero and gives h3.
// A direct level 7 would be heading 8 and is held at h6.
std::string styles_xml() {
    return std::string("<w:styles xmlns:w=\"") + kW + R"(">
<w:style w:type="paragraph" w:styleId="Kop1"><w:name w:val="heading 1"/></w:style>
<w:style w:type="paragraph" w:styleId="Kop2"><w:name w:val="heading 2"/><w:basedOn w:val="Kop1"/></w:style>
<w:style w:type="paragraph" w:styleId="Loop"><w:name w:val="Outline Body"/><w:basedOn w:val="Loop"/><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>
<w:style w:type="character" w:styleId="Strong"><w:name w:val="Strong"/><w:rPr><w:b/></w:rPr></w:style>
</w:styles>)";
}

// A paragraph's numId leads to a w:num, which leads to the abstract numbering with the levels.
// With numId 5, level 0 is a bullet list and level 1 a decimal list that starts at 3, hence the
// nested ol with start 3. Numbers 0 and 99 have no entry here, so their paragraphs stay plain.
std::string numbering_xml() {
    return std::string("<w:numbering xmlns:w=\"") + kW + R"(">
<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/></w:lvl>
<w:lvl w:ilvl="1"><w:start w:val="3"/><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>
<w:num w:numId="5"><w:abstractNumId w:val="0"/></w:num>
</w:numbering>)";
}

// Notes are looked up by w:id, and the separator is an entry that no reference names. Note 7 is
// the first one referenced, so it is shown as 1; its second reference reuses that number but gets
// no id, since ids must be unique in HTML. Reference 404 has no note here and leaves no mark in
// the text.
std::string footnotes_xml() {
    return std::string("<w:footnotes xmlns:w=\"") + kW + R"(">
<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>
<w:footnote w:id="7"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> Seven's note.</w:t></w:r></w:p></w:footnote>
</w:footnotes>)";
}

// The properties element is written even when ppr is empty, so plain paragraphs also cover an
// empty w:pPr.
std::string p(const std::string& runs, const std::string& ppr = "") { return "<w:p><w:pPr>" + ppr + "</w:pPr>" + runs + "</w:p>"; }
// The text is not escaped here. Preserving space matters for runs that begin or end with a blank,
// which would otherwise be open to trimming.
std::string r(const std::string& text, const std::string& rpr = "") {
    return "<w:r><w:rPr>" + rpr + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

// Zips the body into a package, converts it and returns just what lies inside the HTML body, so
// the cases need not repeat the page around it. With with_parts off the package holds the main
// document part alone.
std::string convert(const std::string& body, bool with_parts = true) {
    std::vector<std::pair<std::string, std::string>> members = {{"word/document.xml", document_xml(body)}};
    if (with_parts) {
        members.insert(members.end(), {{"word/_rels/document.xml.rels", kDocumentRels},
                                       {"word/styles.xml", styles_xml()},
                                       {"word/numbering.xml", numbering_xml()},
                                       {"word/footnotes.xml", footnotes_xml()},
                                       {"word/endnotes.xml", std::string("<w:endnotes xmlns:w=\"") + kW +
                                                                 "\"><w:endnote w:id=\"2\"><w:p><w:r><w:t>Closing remark.</w:t>"
                                                                 "</w:r></w:p></w:endnote></w:endnotes>"}});
    }
    // A new temporary folder for each call lets the fixed file name t.docx be used again without
    // clashes.
    auto zip = ZipArchive::open_file(office::make_zip(make_temp_dir("docx") / "t.docx", members));
    const std::string html = convert_docx_to_html(zip);
    // Six is the length of the opening body tag, so the slice starts right after it. The closing
    // tag is searched from the end.
    const auto begin = html.find("<body>") + 6;
    return html.substr(begin, html.rfind("</body>") - begin);
}

// One conversion: body is raw WordprocessingML and expected is the exact inner HTML, so a change
// in whitespace or attribute order fails the case.
struct Case {
    const char* name;
    std::string body;
    std::string expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DocxToHtmlCases : public ::testing::TestWithParam<Case> {};

// Exact comparison also pins how runs merge: a and b are both bold and share one strong element,
// while c adds italics and gets its own strong with em inside. Run j turns off the bold of its
// character style, and the vanished run leaves no text.
TEST_P(DocxToHtmlCases, ConvertsTheBody) { EXPECT_EQ(convert(GetParam().body), GetParam().expected); }

// In the table case the tall cell restarts a vertical merge and the next two rows continue it, so
// it gets rowspan 3 and the continuing cells are not written. Their position counts grid columns:
// wide covers columns 0 and 1, which puts tall in column 2, under which the third cells of the
// later rows lie. The last argument turns each case name into part of the test name, so names may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Features, DocxToHtmlCases,
    ::testing::Values(
        Case{"HeadingsByStyleNameChainAndOutlineLevel",
             p(r("One"), "<w:pStyle w:val=\"Kop1\"/>") + p(r("Two"), "<w:pStyle w:val=\"Kop2\"/>") +
                 p(r("Three"), "<w:pStyle w:val=\"Loop\"/>") + p(r("Direct"), "<w:outlineLvl w:val=\"7\"/>") +
                 p(r("Plain")),
             "<h1>One</h1><h2>Two</h2><h3>Three</h3><h6>Direct</h6><p>Plain</p>"},
        Case{"RunFormatsMergeAndNest",
             p(r("a", "<w:b/>") + r("b", "<w:b/>") + r("c", "<w:b/><w:i/>") + r("d", "<w:u w:val=\"single\"/>") +
               r("e", "<w:u w:val=\"none\"/>") + r("f", "<w:strike/>") + r("g", "<w:vertAlign w:val=\"superscript\"/>") +
               r("h", "<w:vertAlign w:val=\"subscript\"/>") + r("i", "<w:rStyle w:val=\"Strong\"/>") +
               r("j", "<w:rStyle w:val=\"Strong\"/><w:b w:val=\"0\"/>") + r("hidden", "<w:vanish/>")),
             "<p><strong>ab</strong><strong><em>c</em></strong><u>d</u>e<s>f</s><sup>g</sup><sub>h</sub><strong>i</strong>j</p>"},
        Case{"BreaksTabsAndEscapes",
             p("<w:r><w:t>x &lt;y&gt; &amp;</w:t><w:br/><w:t>z</w:t><w:tab/><w:t>w</w:t><w:cr/><w:noBreakHyphen/></w:r>"),
             "<p>x &lt;y&gt; &amp;<br/>z\tw<br/>-</p>"},
        Case{"ListsFromNumberingWithNestingAndStart",
             p(r("a"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"5\"/></w:numPr>") +
                 p(r("a1"), "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"5\"/></w:numPr>") +
                 p(r("a2"), "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"5\"/></w:numPr>") +
                 p(r("b"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"5\"/></w:numPr>") + p(r("after")) +
                 // numId 0 and unknown numbering are no lists.
                 p(r("none"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"0\"/></w:numPr>") +
                 p(r("unknown"), "<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"99\"/></w:numPr>"),
             "<ul><li>a<ol start=\"3\"><li>a1</li><li>a2</li></ol></li><li>b</li></ul><p>after</p><p>none</p><p>unknown</p>"},
        Case{"TablesWithGridSpanAndVerticalMerge",
             "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/></w:tcPr>" + p(r("wide")) +
                 "</w:tc><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr>" + p(r("tall")) +
                 "</w:tc></w:tr><w:tr><w:tc>" + p(r("x")) + "</w:tc><w:tc>" + p(r("y")) +
                 "</w:tc><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr><w:tr><w:tc>" + p(r("1")) +
                 "</w:tc><w:tc>" + p(r("2")) + "</w:tc><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>",
             "<table><tr><td colspan=\"2\"><p>wide</p></td><td rowspan=\"3\"><p>tall</p></td></tr><tr><td><p>x</p></td>"
             "<td><p>y</p></td></tr><tr><td><p>1</p></td><td><p>2</p></td></tr></table>"},
        Case{"LinksByRelationshipAnchorAndField",
             p("<w:hyperlink r:id=\"rLink\">" + r("web") + "</w:hyperlink><w:hyperlink w:anchor=\"mark\">" + r("inner") +
               "</w:hyperlink><w:hyperlink r:id=\"rMissing\">" + r("dangling") + "</w:hyperlink>" +
               "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> HYPERLINK \"https://f.example/\" "
               "\\o \"tip\"</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" +
               r("field") + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>") +
                 p("<w:bookmarkStart w:id=\"1\" w:name=\"mark\"/>" + r("target") +
                   "<w:bookmarkEnd w:id=\"1\"/><w:bookmarkStart w:id=\"2\" w:name=\"_GoBack\"/>"),
             "<p><a href=\"https://example.org/a?b=1&amp;c=2\">web</a><a href=\"#mark\">inner</a>dangling"
             "<a href=\"https://f.example/\">field</a></p><p><a id=\"mark\"></a>target</p>"},
        Case{"FootnotesAndEndnotesGatheredAtTheEnd",
             p(r("Text") + "<w:r><w:footnoteReference w:id=\"7\"/></w:r><w:r><w:footnoteReference w:id=\"404\"/></w:r>" +
               "<w:r><w:endnoteReference w:id=\"2\"/></w:r>") +
                 p(r("Again") + "<w:r><w:footnoteReference w:id=\"7\"/></w:r>"),
             "<p>Text<sup><a href=\"#footnote-1\" id=\"footnote-ref-1\">[1]</a></sup><sup><a href=\"#endnote-1\" "
             "id=\"endnote-ref-1\">[1]</a></sup></p><p>Again<sup><a href=\"#footnote-1\">[1]</a></sup></p>"
             "<hr/><ol><li id=\"footnote-1\"><p> Seven&apos;s note.</p></li></ol><hr/><ol><li id=\"endnote-1\"><p>Closing "
             "remark.</p></li></ol>"},
        Case{"WrappersDeletionsAndTextBoxes",
             "<w:sdt><w:sdtContent>" + p("<w:ins>" + r("kept") + "</w:ins><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>") +
                 "</w:sdtContent></w:sdt>" +
                 p(r("host") + "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent>" +
                   p(r("boxed")) + "</w:txbxContent></v:textbox></v:shape></w:pict></w:r>"),
             "<p>kept</p><p>host</p><div><p>boxed</p></div>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the converter on a document written by pandoc instead of hand-made XML. It looks for
// fragments, so the rest of the page may differ without failing the test.
TEST(DocxToHtml, PandocDocumentKeepsItsStructure) {
    const auto path = office::pandoc_fixture("docx");
    // An empty path stands for a missing pandoc. The skip macro returns from the test, so the
    // empty path is never opened.
    if (path.empty()) GTEST_SKIP() << "pandoc is not installed";
    auto zip = ZipArchive::open_file(path);
    const std::string html = convert_docx_to_html(zip);
    for (const char* expected :
         {"<h1>First Chapter</h1>", "<strong>bold</strong>", "<em>italic</em>",
          "<a href=\"https://example.com/page\">web link</a>", "<ul><li>bullet one</li><li>bullet two<ul><li>nested bullet</li></ul></li></ul>",
          "<ol><li>step one</li><li>step two</li></ol>", "<a id=\"second\"></a><h1>Second Section</h1>",
          "<td><p>alpha</p></td><td><p>1</p></td>", "<a href=\"#second\">the second section</a>",
          "<a href=\"#footnote-1\" id=\"footnote-ref-1\">[1]</a>", "<li id=\"footnote-1\"><p> The note text.</p></li>"}) {
        // A failed fragment does not stop the loop, so one run reports every missing piece
        // together with the whole page.
        EXPECT_NE(html.find(expected), std::string::npos) << expected << "\n" << html;
    }
}

TEST(DocxToHtml, MissingPartsAndBrokenPackages) {
    const auto dir = make_temp_dir("docx");
    // Relationships to parts that are not there: the text is still read.
    EXPECT_EQ(convert(p(r("lonely"), "<w:pStyle w:val=\"Kop1\"/>")), "<h1>lonely</h1>");
    {
        // The relationships name styles, numbering and notes, but the zip has none of those
        // members. The converter has to treat them as absent and still deliver the paragraph.
        auto zip = ZipArchive::open_file(office::make_zip(
            dir / "dangling.docx", {{"word/document.xml", document_xml(p(r("still here")))},
                                    {"word/_rels/document.xml.rels", kDocumentRels}}));
        EXPECT_NE(convert_docx_to_html(zip).find("<p>still here</p>"), std::string::npos);
    }
    {
        // A readable zip without word/document.xml is reported as a format error, not converted to
        // an empty page.
        auto zip = ZipArchive::open_file(office::make_zip(dir / "empty.docx", {{"docProps/core.xml", "<x/>"}}));
        EXPECT_THROW(convert_docx_to_html(zip), DocxFormatError);
    }
    {
        // Here the main part exists but its XML stops inside the first tag, which has to surface
        // as a DocumentError.
        auto zip = ZipArchive::open_file(office::make_zip(dir / "bad.docx", {{"word/document.xml", "<w:document"}}));
        EXPECT_THROW(convert_docx_to_html(zip), DocumentError);
    }
}

// Input of extreme depth must end in an exception that callers can catch and not in an exhausted
// stack.
TEST(DocxToHtml, HostileNestingIsRefusedNotFollowed) {
    const auto dir = make_temp_dir("docx");
    std::string nested;
    // Each round opens a table, a row and a cell, so 20000 rounds nest 60000 elements below the
    // body.
    for (int i = 0; i < 20000; ++i) nested += "<w:tbl><w:tr><w:tc>";
    auto zip = ZipArchive::open_file(office::make_zip(dir / "deep.docx", {{"word/document.xml", document_xml(nested)}}));
    EXPECT_THROW(convert_docx_to_html(zip), DocumentError);
}

TEST(ZipArchive, ReadsMembersByNameAnyCaseAndRefusesBrokenOnes) {
    const auto dir = make_temp_dir("zip");
    const auto path = office::make_zip(dir / "a.zip", {{"Word/Document.xml", "doc"}, {"media/", ""}, {"x.txt", "xx"}});
    auto zip = ZipArchive::open_file(path);
    // Names come back in archive order with their stored case, and the folder entry with its
    // trailing slash is listed too.
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"Word/Document.xml", "media/", "x.txt"}));
    // Lookup ignores case: the member is stored as Word/Document.xml.
    EXPECT_EQ(zip.read("word/document.xml"), "doc");
    // A missing member is an ordinary answer for read, which returns no value, and an error for
    // read_required.
    EXPECT_EQ(zip.read("absent"), std::nullopt);
    EXPECT_THROW(zip.read_required("absent"), ZipArchiveError);

    const std::string bytes = read_file(path);
    EXPECT_EQ(ZipArchive::open_buffer(bytes).read("x.txt"), "xx");
    // A zip keeps its central directory at the end of the file, so the first half alone has no
    // index to read members from.
    EXPECT_THROW(ZipArchive::open_file(write_file(dir / "cut.zip", bytes.substr(0, bytes.size() / 2))), ZipArchiveError);
    EXPECT_THROW(ZipArchive::open_buffer("not a zip"), ZipArchiveError);
}

// Checks the two limits apart from each other: one on the size of a single member, one on the sum
// over the members read.
TEST(ZipArchive, CapsWhatMembersInflateTo) {
    const auto dir = make_temp_dir("zip");
    // Two members of 1 MiB of zeros: a few kilobytes packed.
    const std::string zeros(1 << 20, '\0');
    const auto path = office::make_zip(dir / "bomb.zip", {{"a", zeros}, {"b", zeros}});
    // Guards the premise that the members are tiny when packed. If they were not, the limits below
    // would not be tested against inflation, so the test stops here.
    ASSERT_LT(std::filesystem::file_size(path), 20'000u);
    // The member limit is 512 KiB and member a inflates to 1 MiB, so reading it must fail.
    EXPECT_THROW(ZipArchive::open_file(path, {.max_member_bytes = 512 << 10}).read("a"), ZipLimitError);
    // The member limit of 2 MiB lets either member through; the total is 3 times 512 KiB, or 1.5
    // MiB. Reading a uses 1 MiB and leaves 512 KiB, too little for b. Both reads must go through
    // this one object, because the running total belongs to it.
    auto capped_total = ZipArchive::open_file(path, {.max_member_bytes = 2 << 20, .max_total_bytes = 3 << 19});
    EXPECT_EQ(capped_total.read("a")->size(), zeros.size());
    EXPECT_THROW(capped_total.read("b"), ZipLimitError);
}

// A target is resolved against the folder of the part that names it, then percent-decoded; a
// leading slash starts at the package root.
TEST(ZipArchive, ResolvesPartNamesInsideThePackage) {
    EXPECT_EQ(resolve_part_name("word/document.xml", "media/image%201.png"), "word/media/image 1.png");
    // The base folder is ppt/slides; the two dots drop slides, which leaves ppt in front of the
    // rest.
    EXPECT_EQ(resolve_part_name("ppt/slides/slide1.xml", "../notesSlides/notesSlide1.xml"), "ppt/notesSlides/notesSlide1.xml");
    EXPECT_EQ(resolve_part_name("word/document.xml", "/customXml/item1.xml"), "customXml/item1.xml");
    // An empty base stands for the package root, and the fragment is cut off because it is no part
    // of a member name.
    EXPECT_EQ(resolve_part_name("", "word/document.xml#frag"), "word/document.xml");
    // The base folder is one level deep and the target climbs three, so it would leave the package
    // and gets no name.
    EXPECT_EQ(resolve_part_name("word/document.xml", "../../../etc/passwd"), std::nullopt);
}

}  // namespace
}  // namespace lexivore::document::formats
