// Word documents: reading, metadata, the HTML cache and password-protected files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lexivore/document/errors.h"
#include "lexivore/document/formats/docx.h"
#include "lexivore/document/kv_cache.h"
#include "lexivore/paths.h"
#include "lexivore/utils/text.h"
#include "office_fixtures.h"
#include "ooxml_encrypt_fixture.h"

namespace lexivore::document::formats {
namespace {

namespace office = lexivore::testing::office;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::write_file;
using structured_text::SemanticElementType;

// The password goes into the view arguments and so stays out of the address string that the cache
// uses as key. Decryption and conversion errors surface here, because read() runs before the
// document is returned.
std::shared_ptr<WordDocument> open_docx(const std::filesystem::path& path, std::optional<std::string> password = std::nullopt) {
    ViewArgs view;
    view.decryption_key = std::move(password);
    auto document = std::make_shared<WordDocument>(DocumentUri("docx", path.string(), {}, view));
    document->read();
    return document;
}

// Content is UTF-32 and the expected strings are UTF-8. Convert for searching only: document
// positions count code points and do not fit the converted text.
std::string text_of(WordDocument& document) { return utils::utf32_to_utf8(document.get_content()); }

// Opens the same cache folder as WordDocument, which lets the tests inspect, alter and plant
// entries.
KeyValueCache docx_cache() { return KeyValueCache::in_home_data(DOCX_CACHE_FOLDER); }
// Counts the whole folder, including entries left by other tests, so callers compare with an
// earlier count instead of a fixed number.
std::size_t cache_entries() { return docx_cache().size(); }

// A small DOCX by hand: one heading, one paragraph, and the given core properties.
std::filesystem::path small_docx(const std::filesystem::path& path, const std::string& core_title,
                                 const std::string& core_author) {
    // The heading is marked by outline level 0 alone, without a named style. The drawing has a
    // caption but no image data behind it, which is enough to show whether a picture leaves traces
    // in the HTML.
    const std::string document =
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>
<w:p><w:pPr><w:outlineLvl w:val="0"/></w:pPr><w:r><w:t>Heading</w:t></w:r></w:p>
<w:p><w:r><w:t>Body text.</w:t></w:r><w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><wp:docPr id="1" name="Picture" descr="A picture caption"/></wp:inline></w:drawing></w:r></w:p>
</w:body></w:document>)";
    // Title and author are pasted in as raw XML, so callers must escape "&" and "<" themselves.
    const std::string core =
        R"(<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>)" +
        core_title + "</dc:title><dc:creator>" + core_author + "</dc:creator></cp:coreProperties>";
    return office::make_zip(path, {{"word/document.xml", document}, {"docProps/core.xml", core}});
}

TEST(WordDocument, PandocDocumentGivesTextStructureLinksAndMetadata) {
    const auto path = office::pandoc_fixture("docx");
    if (path.empty()) GTEST_SKIP() << "pandoc is not installed";
    auto document = open_docx(path);
    const std::string text = text_of(*document);
    // The samples come from different structures, among them a heading, nested lists, a table cell
    // and a note, so a kind of block lost in conversion is named in the failure.
    for (const char* expected : {"First Chapter", "bullet one", "nested bullet", "step two", "alpha", "The note text."}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    const auto metadata = document->metadata();
    EXPECT_EQ(metadata.title, "Office Fixture");
    EXPECT_EQ(metadata.author, "Ada Writer");

    // Headings make the table of contents.
    std::vector<std::string> titles;
    for (const auto& section : document->toc_tree()->iter_children()) titles.push_back(section->title);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "First Chapter"), titles.end());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Second Section"), titles.end());

    const auto structure = document->get_document_semantic_structure();
    // Has to be an ASSERT, since at() on the next line throws when the key is absent.
    ASSERT_TRUE(structure.contains(SemanticElementType::TABLE));
    EXPECT_EQ(structure.at(SemanticElementType::TABLE).size(), 1u);
    EXPECT_NE(document->get_document_table_markup(0).find("alpha"), std::string::npos);
    EXPECT_TRUE(structure.contains(SemanticElementType::LIST));

    // The web link is external; the cross reference and the note mark lead into the page.
    std::optional<LinkTarget> web, section, note;
    // Link ranges count UTF-32 code points, so labels are cut from this text and converted
    // afterwards. Cutting the UTF-8 form would slip after the first non-ASCII character.
    const std::u32string content = document->get_content();
    for (const auto& [range, href] : document->link_targets()) {
        const std::string label = utils::utf32_to_utf8(range.as_slice(content));
        if (label == "web link") web = document->resolve_link(range);
        if (label == "the second section") section = document->resolve_link(range);
        if (label == "[1]") note = document->resolve_link(range);
    }
    // All three labels must have been found and resolved before the optionals are dereferenced
    // below.
    ASSERT_TRUE(web && section && note);
    EXPECT_TRUE(web->is_external);
    EXPECT_EQ(web->url, "https://example.com/page");
    ASSERT_FALSE(section->is_external);
    ASSERT_TRUE(section->position.has_value());
    // "Second Section" is 14 characters long, so the target has to be the exact start of the
    // heading, not merely somewhere near it.
    EXPECT_EQ(utils::utf32_to_utf8(content.substr(section->position->start, 14)), "Second Section");
    ASSERT_TRUE(note->position.has_value());
    // Looser than the heading check: the note text may begin anywhere at or after the target.
    EXPECT_NE(utils::utf32_to_utf8(content.substr(note->position->start)).find("The note text."), std::string::npos);
}

TEST(WordDocument, TitleFallsBackToTheFileNameAndHeadTextIsEscaped) {
    const auto dir = make_temp_dir("docx");
    // The core_ fields are raw XML as written into the file; the expected_ fields are the decoded
    // text a reader should see.
    struct Case {
        std::string core_title, core_author, expected_title, expected_author;
    };
    // Surrounding blanks are trimmed, and both a blank title and the stock "WORD Document" give
    // way to the file name. In the last row the entities are decoded to "Tom & <Jerry>", which
    // must be escaped again in the HTML head or "<Jerry>" would be taken for a tag.
    for (const Case& c : {Case{"  Real Title  ", "Ann", "Real Title", "Ann"},
                          Case{"WORD Document", "", "My Report", ""}, Case{"   ", "", "My Report", ""},
                          Case{"Tom &amp; &lt;Jerry&gt;", "A &amp; &quot;B&quot;", "Tom & <Jerry>", "A & \"B\""}}) {
        // The blanks around "My Report" are deliberate: the fallback title has to be trimmed as
        // well.
        auto document = open_docx(small_docx(dir / "c" / " My Report .docx", c.core_title, c.core_author));
        EXPECT_EQ(document->metadata().title, c.expected_title) << c.core_title;
        EXPECT_EQ(document->metadata().author, c.expected_author) << c.core_author;
        EXPECT_EQ(document->html_string().find("<img"), std::string::npos);
        std::filesystem::remove_all(dir / "c");
    }
}

TEST(WordDocument, ProperHtmlDropsImagesAndStyles) {
    // Style elements go together with their contents, in head and body alike, and the image takes
    // its alt text with it, so "a" and "b" close up to "ab". The head is built anew from the
    // properties; with a title given, the file name is not used.
    const std::string html = WordDocument::make_proper_html(
        "<html><head><style>p{color:red}</style></head><body><p>a<img src=\"x.png\" alt=\"ALT\">b</p>"
        "<style>.x{}</style></body></html>",
        CoreProperties{.title = "T", .author = "Au"}, "f.docx");
    EXPECT_EQ(html,
              "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"author\" content=\"Au\">\n"
              "<title>T</title>\n</head>\n<body><p>ab</p></body>\n</html>");
}

TEST(WordDocument, HtmlIsCachedByUriAndModificationTime) {
    const auto dir = make_temp_dir("docx");
    const auto path = small_docx(dir / "cached.docx", "Cached", "");
    const std::size_t before = cache_entries();
    EXPECT_NE(text_of(*open_docx(path)).find("Body text."), std::string::npos);
    ASSERT_EQ(cache_entries(), before + 1);

    // The entry is used as long as the file's time stands: an edited entry shows.
    const std::string key = DocumentUri("docx", path.string()).to_uri_string();
    // The stamp is stored beside the key and ties an entry to one state of the file, so a lookup
    // needs both.
    const auto stamp = file_modification_stamp(path);
    ASSERT_TRUE(stamp);
    auto stored = docx_cache().get(key, *stamp);
    ASSERT_TRUE(stored);
    // The 10 is the length of "Body text.". If that text were missing from the entry, find would
    // return npos and replace would throw.
    stored->replace(stored->find("Body text."), 10, "From cache");
    // The edited entry keeps the file's current stamp; with another one the next open would
    // convert the file again and the edit would not show.
    ASSERT_TRUE(docx_cache().set(key, *stored, *stamp));
    EXPECT_NE(text_of(*open_docx(path)).find("From cache"), std::string::npos);

    // A newer file is converted again and its entry replaced.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    // Only the file's time has moved, by five seconds, and its contents are unchanged. Seeing the
    // original text again therefore proves a new conversion.
    EXPECT_NE(text_of(*open_docx(path)).find("Body text."), std::string::npos);
    // The new entry takes the old one's place under the same key, so the count does not grow.
    EXPECT_EQ(cache_entries(), before + 1);
    const auto replaced = docx_cache().get(key, *file_modification_stamp(path));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->find("From cache"), std::string::npos);
}

TEST(WordDocument, EncryptedFilesNeedTheRightPasswordAndAreNeverCached) {
    const auto dir = make_temp_dir("docx");
    // The plain file is only read as bytes and never opened as a document, so it adds no cache
    // entry of its own.
    const std::string plain = read_file(small_docx(dir / "plain.docx", "Secret Plans", "Spy"));
    const auto agile = dir / "agile.docx";
    office::write_agile_encrypted(agile, plain, "p\xc3\xa4ss");
    const auto standard = dir / "standard.docx";
    office::write_standard_encrypted(standard, plain, "pass");
    // What an earlier, unprotected file of the same name left in the cache goes too.
    const std::string agile_key = DocumentUri("docx", agile.string()).to_uri_string();
    ASSERT_TRUE(docx_cache().set(agile_key, "<p>earlier</p>", "earlier stamp"));
    // Taken after planting the entry, so its removal shows as one less.
    const std::size_t before = cache_entries();

    for (const auto& [path, password] : {std::pair{agile, std::string("p\xc3\xa4ss")}, std::pair{standard, std::string("pass")}}) {
        try {
            open_docx(path);
            ADD_FAILURE() << "opened without a password";
        } catch (const DocumentEncryptedError& e) {
            EXPECT_NE(e.document(), nullptr);
        }
        EXPECT_THROW(open_docx(path, "wrong"), DocumentEncryptedError);
        // Near misses: the agile file is tried with the other file's password, "pass", and the
        // standard file with its own plus one letter, "passx".
        EXPECT_THROW(open_docx(path, "pass" + std::string(path == agile ? "" : "x")), DocumentEncryptedError);
        auto document = open_docx(path, password);
        EXPECT_NE(text_of(*document).find("Body text."), std::string::npos);
        EXPECT_EQ(document->metadata().title, "Secret Plans");
    }
    // One less means two things at once: the planted entry is gone, and the two successful reads
    // stored nothing.
    EXPECT_EQ(cache_entries(), before - 1);
    // Asks with the very stamp the entry was planted under, so a miss means it was deleted and not
    // just out of date.
    EXPECT_EQ(docx_cache().get(agile_key, "earlier stamp"), std::nullopt);
}

TEST(WordDocument, MissingAndBrokenFiles) {
    const auto dir = make_temp_dir("docx");
    EXPECT_THROW(open_docx(dir / "absent.docx"), DocumentIOError);
    // A sound ZIP that lacks word/document.xml, so it fails for its contents and not as an
    // archive.
    const auto no_document = office::make_zip(dir / "nodoc.docx", {{"docProps/core.xml", "<x/>"}});
    EXPECT_THROW(open_docx(no_document), DocumentIOError);
    const std::string bytes = read_file(small_docx(dir / "whole.docx", "T", ""));
    // A ZIP keeps its directory at the end, and the closing record alone takes at least 22 bytes.
    // Cutting 30 destroys that index.
    EXPECT_THROW(open_docx(write_file(dir / "cut.docx", bytes.substr(0, bytes.size() - 30))), DocumentIOError);
    // A compound file that is no encrypted package (an old Word file renamed).
    EXPECT_THROW(open_docx(write_file(dir / "old.docx", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(2048, '\0'))),
                 DocumentIOError);
}

}  // namespace
}  // namespace lexivore::document::formats
