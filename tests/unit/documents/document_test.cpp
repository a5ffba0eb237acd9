/*
 * Checks the behaviour that documents share, using fake formats that count reads and text
 * requests. The content hash is compared with the b3sum tool over the same bytes, built here
 * independently. Further tests cover section lookup by page and by text position, the page text
 * cache, page labels, reading options and language detection. The last ones open documents through
 * create_document, with its redirects and limits, and search a virtual document.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "fake_documents.h"
#include "lexivore/document/content_hash.h"
#include "lexivore/document/create_document.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

// Every document made here has the same URI and title, so differences between two of them come
// from the pages or the sections.
std::shared_ptr<FakePagedDocument> paged(std::vector<std::u32string> pages, std::shared_ptr<Section> toc = nullptr) {
    return std::make_shared<FakePagedDocument>(DocumentUri("fake", "/mem.fake"),
                                               FakePagedDocument::Content{"Title", std::move(pages), {}, std::move(toc)});
}

// Hashes the file with the external tool as an independent reference. If the tool cannot run, the
// result is empty and the comparison fails rather than being skipped. The path is put in single
// quotes for the shell, so it must not contain one.
std::string b3sum(const std::filesystem::path& file) {
    const std::string command = "b3sum --no-names '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    // Room for the 64 hex digits and the newline; one byte is held back so that the buffer stays
    // terminated.
    char buffer[128] = {};
    const std::size_t n = fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    std::string out(buffer, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Each page is preceded by its length in bytes as eight bytes, highest first. "ab" becomes seven
// zero bytes, a 2, then the two letters. The length counts UTF-8 bytes, not characters: "Première
// page" has 13 characters but 14 bytes.
std::string framed(const std::vector<std::string>& pages) {
    std::string out;
    for (const auto& page : pages) {
        for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((static_cast<std::uint64_t>(page.size()) >> (8 * i)) & 0xFF));
        out += page;
    }
    return out;
}

TEST(ContentHash, MatchesB3sumOverTheFramedPageTexts) {
    const auto dir = make_temp_dir("hash");
    const auto doc = paged({U"Première page", U"", U"第二页 🙂\n"});
    const auto file = write_file(dir / "framed.bin", framed({"Première page", "", "第二页 🙂\n"}));
    const auto hash = doc->get_content_hash();
    ASSERT_TRUE(hash);
    EXPECT_EQ(hash->size(), 64u);
    EXPECT_EQ(*hash, b3sum(file));
    // The test never calls read itself: asking for the hash must read the document, and only once.
    EXPECT_EQ(doc->reads, 1);

    // Large input crosses BLAKE3's chunk and SIMD paths.
    std::string big(3 * 1024 * 1024 + 17, 'x');
    // The odd size leaves a last chunk of 17 bytes, and the scattered letters keep the chunks from
    // being all alike, so mixing up their order would change the hash.
    for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(blake3_hex(big), b3sum(write_file(dir / "big.bin", big)));
    EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(ContentHash, BlankPagesAndPageFraming) {
    // A document with only whitespace has no hash, so blank documents are not taken for one
    // another. U+3000, the ideographic space, counts as whitespace too.
    EXPECT_FALSE(paged({U"", U"  \n\t", U"\u3000"})->get_content_hash());
    const auto one = paged({U"", U"text", U""})->get_content_hash();
    ASSERT_TRUE(one);
    // A blank page still adds a frame of length zero, so one more blank page before the text
    // changes the hash.
    EXPECT_NE(one, paged({U"", U"", U"text", U""})->get_content_hash());
    // Both join to "abc"; only the lengths in front of the pages tell them apart.
    EXPECT_NE(paged({U"ab", U"c"})->get_content_hash(), paged({U"a", U"bc"})->get_content_hash());
    // Path and title do not enter the hash, so a moved or renamed copy is recognised as the same
    // content.
    EXPECT_EQ(paged({U"same"})->get_content_hash(), std::make_shared<FakePagedDocument>(
        DocumentUri("fake", "/elsewhere/other.fake"), FakePagedDocument::Content{"", {U"same"}, {}, nullptr})->get_content_hash());

    const auto single = std::make_shared<FakeTextDocument>(DocumentUri("faketext", "/t"), U"  body text \n");
    // A single-page document hashes its trimmed text directly, with no length in front.
    EXPECT_EQ(single->get_content_hash(), blake3_hex("body text"));
    EXPECT_FALSE(std::make_shared<FakeTextDocument>(DocumentUri("faketext", "/t"), U" \n ")->get_content_hash());
}

TEST(BaseDocument, SectionOfPageIsTheLastMatchInPreOrder) {
    auto root = Section::create("root", {.pager = Pager{0, 9}});
    auto part = Section::create("Part", {.pager = Pager{2, 6}});
    auto chapter = Section::create("Chapter", {.pager = Pager{3, 4}});
    auto overlap = Section::create("Overlap", {.pager = Pager{4, 8}});
    part->append(chapter);
    root->append(part);
    root->append(overlap);
    const auto doc = paged(std::vector<std::u32string>(10, U"x"), root);
    // Both ends of a range count. Page 4 lies in all four sections, and the order root, Part,
    // Chapter, Overlap makes Overlap the last match. Page 9 is past Overlap's end and falls back
    // to the root.
    const std::vector<std::pair<std::size_t, std::string>> cases = {
        {0, "root"}, {2, "Part"}, {3, "Chapter"}, {4, "Overlap"}, {6, "Overlap"}, {9, "root"}};
    for (const auto& [index, title] : cases) EXPECT_EQ(doc->get_page(index)->section()->title, title) << index;
    EXPECT_TRUE(doc->get_page(2)->is_first_of_section());
    EXPECT_TRUE(doc->get_page(8)->is_last_of_section());
    EXPECT_FALSE(doc->get_page(5)->is_first_of_section());
    // get_page may hand out separate objects, so pages are compared by value.
    EXPECT_TRUE(*doc->get_page(1) == *doc->get_page(1));
    EXPECT_FALSE(*doc->get_page(1) == *doc->get_page(2));
}

TEST(SinglePageDocument, SectionAtPosition) {
    auto root = Section::create("", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, 100)});
    auto a = Section::create("A", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(10, 50)});
    a->append(Section::create("A1", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(20, 30)}));
    root->append(a);
    root->append(Section::create("B", {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(51, 100)}));
    const auto doc = std::make_shared<FakeTextDocument>(DocumentUri("faketext", "/t"), std::u32string(100, U'x'), root);
    EXPECT_EQ(doc->get_section_at_position(5)->title, "");
    EXPECT_EQ(doc->get_section_at_position(10)->title, "A");
    // The end of a range belongs to it: 30 is still A1, while 31 is back in the enclosing A. The
    // deepest section that holds the position wins.
    EXPECT_EQ(doc->get_section_at_position(30)->title, "A1");
    EXPECT_EQ(doc->get_section_at_position(31)->title, "A");
    EXPECT_EQ(doc->get_section_at_position(99)->title, "B");
    // Such a document has page 0 and no other.
    EXPECT_THROW(doc->get_page(1), PaginationError);
    EXPECT_THROW(doc->get_page(0)->get_table_markup(0), NotSupportedError);
}

TEST(BaseDocument, PageContentIsMemoised) {
    const auto doc = paged(std::vector<std::u32string>(1005, U"page"));
    doc->get_page_content(0);
    doc->get_page_content(0);
    EXPECT_EQ(doc->text_requests, 1);
    // The cache holds 1000 pages. Page 0 took one request and pages 1 to 1000 take 1000 more, 1001
    // in all, and the last of them pushes page 0 out.
    for (std::size_t i = 1; i <= 1000; ++i) doc->get_page_content(i);
    EXPECT_EQ(doc->text_requests, 1001);
    doc->get_page_content(1000);  // still held
    EXPECT_EQ(doc->text_requests, 1001);
    doc->get_page_content(0);  // the oldest went out
    EXPECT_EQ(doc->text_requests, 1002);
    doc->close();
    // Page 1000 was still held before the close, so the extra request shows that closing empties
    // the cache.
    doc->get_page_content(1000);
    EXPECT_EQ(doc->text_requests, 1003);
}

TEST(BaseDocument, PageLabelsReadingOptionsAndFiles) {
    auto doc = std::make_shared<FakePagedDocument>(
        DocumentUri("fake", "/missing/book.fake", {{"reading_mode", "2"}}),
        FakePagedDocument::Content{"", {U"a", U"b", U"c"}, {"i", "ii", "1"}, nullptr});
    // Labels match without regard to case, and the message below shows the label in lower case.
    EXPECT_EQ(doc->get_page_number_from_page_label("II")->index(), 1u);
    try {
        doc->get_page_number_from_page_label("XIV");
        ADD_FAILURE();
    } catch (const LookupError& e) {
        EXPECT_STREQ(e.what(), "Failed to find a page with the label xiv.");
    }
    EXPECT_EQ(doc->reading_options().reading_mode, ReadingMode::PHYSICAL);
    // A value that is no number falls back to the default mode instead of failing the open.
    EXPECT_EQ(std::make_shared<FakePagedDocument>(DocumentUri("fake", "/m", {{"reading_mode", "oops"}}),
                                                  FakePagedDocument::Content{})
                  ->reading_options()
                  .reading_mode,
              ReadingMode::DEFAULT);
    try {
        doc->get_file_system_path();
        ADD_FAILURE();
    } catch (const DocumentIOError& e) {
        EXPECT_STREQ(e.what(), "File /missing/book.fake does not exist.");
    }
    const auto text = std::make_shared<FakeTextDocument>(DocumentUri("faketext", "/t"), U"x");
    try {
        text->get_page_number_from_page_label("1");
        ADD_FAILURE();
    } catch (const NotSupportedError& e) {
        EXPECT_STREQ(e.what(), "This feature is not enabled for this class of documents");
    }
}

TEST(BaseDocument, LanguageFromSamplesElseTheHint) {
    // The sentence is split over two pages, so the sample has to come from more than one.
    const auto french = paged({U"Le petit chat est assis sur le tapis rouge de la grande maison du village,",
                               U" et il regarde les oiseaux qui chantent dans le jardin."});
    EXPECT_EQ(french->language(), "fr");
    // The flag says that the text is markup, so the tags do not count as words.
    EXPECT_EQ(BaseDocument::get_language(U"<p>Der Hund läuft schnell über die Wiese und spielt mit dem Ball im Garten.</p>", true),
              "de");
    // Digits give no evidence of a language, so the hint decides; without a hint the answer is
    // English.
    EXPECT_EQ(BaseDocument::get_language(U"12345 67890", false, "ar"), "ar");
    EXPECT_EQ(BaseDocument::get_language(U"", false), "en");
}

TEST(CreateDocument, FollowsRedirectsWithABound) {
    register_fake_formats();
    FakePagedDocument::store()["/target.fake"] = {"T", {U"page"}, {}, nullptr};
    const DocumentUri target("fake", "/target.fake");

    // The hop format keeps its target's URI as its path, so hops can be nested to build a chain of
    // any length.
    const DocumentUri hop("hop", target.to_uri_string());
    const auto doc = create_document(hop);
    EXPECT_EQ(doc->uri().format, "fake");
    // The opened document remembers the URI that was first asked for, not just where it ended up.
    EXPECT_EQ(doc->uri().fallback_uri(), hop);
    EXPECT_TRUE(doc->is_read());
    // With false as second argument the redirect is not followed and the hop document itself comes
    // back.
    EXPECT_EQ(create_document(hop, false)->uri(), hop);

    // Four redirects are followed, a fifth is refused.
    DocumentUri chain = target;
    // Each pass wraps the previous URI in one more hop, so the loop ends with four and the line
    // after next adds the fifth.
    for (int i = 0; i < 4; ++i) chain = DocumentUri("hop", chain.to_uri_string());
    EXPECT_EQ(create_document(chain)->uri().format, "fake");
    EXPECT_THROW(create_document(DocumentUri("hop", chain.to_uri_string())), DocumentError);

    // A redirect back to a URI already tried is a loop.
    try {
        create_document(DocumentUri("hop", "a"));
        ADD_FAILURE();
    } catch (const DocumentError& e) {
        EXPECT_STREQ(e.what(), "Redirect loop while opening lxv://hop/a");
    }
    try {
        create_document(DocumentUri("Nope", "/x"));
        ADD_FAILURE();
    } catch (const UnsupportedDocumentFormatError& e) {
        EXPECT_STREQ(e.what(), "Document Format Nope is not supported.");
    }
    // Keys are looked up without regard to case.
    EXPECT_NE(create_document(DocumentUri("FAKE", "/target.fake")), nullptr);
}

TEST(VirtualDocument, MarksItsUriAndStaysOpen) {
    using Virtual = VirtualDocument<FakeTextDocument>;
    const auto doc = std::make_shared<Virtual>(DocumentUri("faketext", "/ocr"), U"a cat and a cat");
    // The view arguments given were empty, so these marks are set by the wrapper: such a document
    // leaves no trace in positions, recents or pins.
    EXPECT_TRUE(doc->uri().view_args.is_virtual_document());
    EXPECT_FALSE(doc->uri().view_args.should_save_last_position());
    EXPECT_FALSE(doc->uri().view_args.should_add_to_recents());
    EXPECT_FALSE(doc->uri().view_args.pinning_allowed());
    doc->read();
    // The text range is not applied: the whole page is searched in one list.
    auto results = doc->search(SearchRequest{.term = "cat", .text_range = TextRange(0, 3)});
    const auto first = results.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 2u);
    EXPECT_FALSE(results.next());
    EXPECT_TRUE(doc->is_read());
}

}  // namespace
}  // namespace lexivore::testing
