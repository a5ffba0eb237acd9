/*
 * Checks how text files are decoded, tidied, searched and exported, and that positions agree with
 * the text a reader sees. Each test writes raw bytes into a temporary folder and, in nearly every
 * case, opens them through create_document, so that format choice, decoding and clean-up run
 * together. The formats must be registered before that, which SetUp does. Expected positions count
 * characters of the cleaned text, not bytes of the file; above MAX_NUM_CHARS the clean-up is
 * skipped and the decoded text is used as it is.
 */
#include <gtest/gtest.h>

#include <random>

#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/plain_text.h"
#include "lexivore/utils/text.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using formats::PlainTextDocument;

class PlainText : public ::testing::Test {
protected:
    void SetUp() override {
        register_document_formats();
        dir_ = make_temp_dir("txt");
    }

    // The extension in `name` selects the format. The check is an EXPECT because an ASSERT cannot
    // be used in a function that returns a value.
    std::shared_ptr<PlainTextDocument> open(const std::string& name, const std::string& bytes) {
        const auto file = write_file(dir_ / name, bytes);
        auto doc = std::dynamic_pointer_cast<PlainTextDocument>(create_document(DocumentUri::from_filename(file.string())));
        EXPECT_NE(doc, nullptr);
        return doc;
    }

    std::filesystem::path dir_;
};

TEST_F(PlainText, TitleTocAndCleanUp) {
    // Traced through the clean-up: the carriage return after "one" turns into a blank before its
    // newline, and the three newlines turn into two blanks and one newline. The last two bytes are
    // a combining accent, which joins the e before it into one character.
    const auto doc = open("notes.txt", "line one\r\nline two\n\n\nend 🙂 e\xcc\x81");
    EXPECT_EQ(doc->metadata().title, "notes");
    // The extension is matched regardless of case.
    EXPECT_EQ(open("README.TXT", "x")->metadata().title, "README");
    // Carriage returns become blanks and runs of newlines shrink, keeping the length; NFC
    // composes the accent.
    EXPECT_EQ(doc->get_content(), U"line one \nline two  \nend 🙂 \u00e9");
    const auto root = doc->toc_tree();
    // The root has no title although the metadata has one, and with no children it covers the
    // whole text.
    EXPECT_EQ(root->title, "");
    EXPECT_FALSE(root->has_children());
    EXPECT_EQ(root->text_range, TextRange(0, doc->get_content().size()));
    EXPECT_EQ(doc->get_page(0)->get_text(), doc->get_content());
    EXPECT_EQ(doc->language(), "en");
}

TEST_F(PlainText, LineSeparatorsAreRepairedOneForOne) {
    // These are U+2028, U+2029 and U+0085, of three, three and two bytes; each becomes a single
    // newline. The literals are split so that the letters are not read as hex digits.
    const auto doc = open("sep.txt", "a\xe2\x80\xa8" "b\xe2\x80\xa9" "c\xc2\x85" "d");
    EXPECT_EQ(doc->get_content(), U"a\nb\nc\nd");
}

TEST_F(PlainText, WebAddressesAreTheOnlyStructure) {
    // The second address has no scheme and stands in parentheses, yet counts as a link.
    const std::string text = "See https://example.com/a and (www.example.org/b).\nNothing else here.";
    const auto doc = open("links.txt", text);
    const auto page = doc->get_page(0);
    const auto structure = page->semantic_structure();
    ASSERT_EQ(structure.size(), 1u);
    const auto& links = structure.at(structured_text::SemanticElementType::LINK);
    ASSERT_EQ(links.size(), 2u);
    const auto content = doc->get_content();
    EXPECT_EQ(links[0].as_slice(content), U"https://example.com/a");
    const auto target = page->get_link_for_text_range(links[0]);
    ASSERT_TRUE(target);
    EXPECT_TRUE(target->is_external);
    EXPECT_EQ(target->url, "https://example.com/a");
    // The range covers "See", which is no link, so no target comes back.
    EXPECT_FALSE(page->get_link_for_text_range(TextRange(0, 3)));
}

TEST_F(PlainText, SizeLimitDecidesTheCleanUp) {
    // Exactly at the limit the text is cleaned; one character more and it is shown as decoded.
    std::string at_limit(PlainTextDocument::MAX_NUM_CHARS - 3, 'x');
    // Three characters fill the gap left above, so the text has exactly MAX_NUM_CHARS. Cleaned,
    // they become two blanks and a newline.
    at_limit += "\r\n\n";
    const auto cleaned = open("limit.txt", at_limit)->get_content();
    EXPECT_EQ(cleaned.size(), PlainTextDocument::MAX_NUM_CHARS);
    EXPECT_EQ(cleaned.substr(cleaned.size() - 3), U"  \n");

    const auto raw = open("over.txt", at_limit + "y")->get_content();
    EXPECT_EQ(raw.size(), PlainTextDocument::MAX_NUM_CHARS + 1);
    EXPECT_EQ(raw.substr(raw.size() - 4), U"\r\n\ny");
}

TEST_F(PlainText, BadAndOddInput) {
    const auto empty = open("empty.txt", "");
    EXPECT_EQ(empty->get_content(), U"");
    // No content means no hash, instead of a hash of nothing.
    EXPECT_FALSE(empty->get_content_hash());
    EXPECT_EQ(empty->toc_tree()->text_range, TextRange(0, 0));

    // The fixed seed gives the same bytes on each run.
    std::mt19937 random(3);
    std::string noise(4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    EXPECT_FALSE(open("noise.txt", noise)->get_content().empty());

    const auto cp1252 = open("cp1252.txt", "Caf\xe9 cr\xe8me br\xfbl\xe9\x65, na\xefve fa\xe7\x61\x64\x65 \x93quoted\x94 \x80 5");
    EXPECT_NE(cp1252->get_content().find(U"Café crème"), std::u32string::npos);

    std::string utf16;
    for (const char c : std::string("This plain text file was saved as UTF-16 without any byte order mark at all. "
                                    "It still holds ordinary English sentences, repeated to give the detector "
                                    "enough to work with. This plain text file was saved as UTF-16 again.")) {
        // A zero byte after each ASCII character makes this little-endian UTF-16.
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    EXPECT_NE(open("utf16.txt", utf16)->get_content().find(U"ordinary English sentences"), std::u32string::npos);

    // One 10 MB line: over the limit, shown as decoded, and searchable.
    const auto big = open("big.txt", std::string(10 * 1024 * 1024, 'a') + " needle");
    auto results = big->search(SearchRequest{.term = "needle"});
    const auto hit = results.next();
    ASSERT_TRUE(hit);
    // The 10,485,760 letters and one blank come before the match.
    EXPECT_EQ(hit->front().position, 10u * 1024 * 1024 + 1);

    try {
        create_document(DocumentUri("txt", (dir_ / "missing.txt").string()));
        ADD_FAILURE();
    } catch (const DocumentIOError& e) {
        EXPECT_EQ(std::string(e.what()), "File " + (dir_ / "missing.txt").string() + " does not exist.");
    }
    // A folder exists but is no file to read, so it fails like a missing one.
    EXPECT_THROW(create_document(DocumentUri("txt", dir_.string())), DocumentIOError);
}

TEST_F(PlainText, OpenSearchAndExport) {
    const auto file = write_file(dir_ / "story.txt", "Once there was a cat.\r\nThe Cat sat on a mat.\n");
    const auto doc = create_document(DocumentUri::from_filename(file.string()));

    std::vector<SearchResult> hits;
    auto search = doc->search(SearchRequest{.term = "cat", .whole_word = true});
    while (auto found = search.next()) hits.insert(hits.end(), found->begin(), found->end());
    ASSERT_EQ(hits.size(), 2u);
    // The first line has 21 characters, the blank and the newline make 23, and "The " adds 4. Case
    // is ignored, so "Cat" counts.
    EXPECT_EQ(hits[1].position, 27u);
    EXPECT_EQ(hits[1].section, "");

    const auto target = dir_ / "story.export.txt";
    auto progress = doc->export_to_text(target);
    // The export advances as its progress is drawn, so the loop has to run to the end before the
    // file is compared.
    while (progress.next()) {
    }
    EXPECT_EQ(read_file(target),
              "story\n------------------------------\nOnce there was a cat. \nThe Cat sat on a mat.\n\n\f\n");
    EXPECT_TRUE(doc->is_read());
}

}  // namespace
}  // namespace lexivore::testing
