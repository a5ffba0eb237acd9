/*
 * Tests EPUB documents from the zip to the finished text. Opening joins the spine files into one
 * HTML page, with ids prefixed by file name, and renders it to text with sections, links and
 * anchors as positions in it. Both the joined HTML and the rendered text are kept in an on-disk
 * cache that the tests share and sometimes alter by hand. Formats have to be registered before a
 * document is created, and log captures have to exist before the open whose messages they check.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "epub_fixtures.h"
#include "single_page_helpers.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/epub_document.h"
#include "lexivore/document/formats/html.h"
#include "lexivore/document/kv_cache.h"
#include "lexivore/identity.h"
#include "lexivore/paths.h"
#include "lexivore/runtime.h"
#include "lexivore/utils/text.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using namespace lexivore::document::formats;
using structured_text::SemanticElementType;

// Gives the offset of the first occurrence, counted in code points as text ranges are. The
// searched text should therefore be unique in the book.
std::size_t position_of(EpubDocument& doc, std::u32string_view text) {
    const std::size_t at = doc.get_content().find(text);
    EXPECT_NE(at, std::u32string::npos) << utils::utf32_to_utf8(text);
    return at;
}

// Six files: duplicate ids, links across files, a file with a non-ASCII name, a file without a
// head, a spine entry whose file is missing, and an NCX whose entries use every fallback.
epub::Book hand_book() {
    epub::Book book;
    // The values need tidying: the creator begins with By, and the description is escaped HTML
    // whose tags must be gone after decoding.
    book.metadata =
        "<dc:title>Hand Book</dc:title><dc:language>en</dc:language><dc:creator>By Jane Doe</dc:creator>"
        "<dc:date>2001-03-02</dc:date><dc:publisher>Small Press</dc:publisher>"
        "<dc:description>&lt;p&gt;Some &lt;b&gt;bold&lt;/b&gt; words&lt;/p&gt;</dc:description>";
    // The manifest lists chapter two before chapter one, the reverse of the spine, so the order of
    // the text shows which list was followed. Both chapters use the id dup, which makes links go
    // wrong if ids are not kept apart by file.
    book.chapters = {
        {"c2", "text/ch2.xhtml", "", epub::xhtml("Two", "<h1>Chapter Two</h1><p id=\"dup\">Second dup.</p>")},
        {"c1", "text/ch1.xhtml", "",
         epub::xhtml("One", "<h1 id=\"top\">Chapter One</h1><p id=\"dup\">First dup.</p><p>"
                            "<a href=\"#dup\">to own dup</a> <a href=\"ch2.xhtml#dup\">to second dup</a> "
                            "<a href=\"ch2.xhtml\">to chapter two</a> "
                            "<a href=\"%C3%A9t%C3%A9.xhtml#f\">to summer</a> "
                            "<a href=\"https://example.com/x\">web</a> <a href=\"javascript:alert(1)\">script</a></p>")},
        {"c3", "text/%C3%A9t%C3%A9.xhtml", "OEBPS/text/\xC3\xA9t\xC3\xA9.xhtml",
         epub::xhtml("\xC3\x89t\xC3\xA9", "<p id=\"f\">Summer text.</p>")},
        {"c4", "text/nohead.xhtml", "", "<html><body><p>No head here.</p></body></html>"},
        {"c5", "text/missing.xhtml", "", ""},
        {"c6", "text/end.xhtml", "", epub::xhtml("End", "<p>The very end.</p>")},
    };
    book.spine_order = {"c1", "c2", "c3", "c4", "c5", "c6"};
    // The entries cover an existing anchor, a whole file, an anchor that is not in its file, and
    // an empty title that has to be filled in.
    book.toc = {
        {"Chapter One", "text/ch1.xhtml#top", {}},
        {"Chapter Two", "text/ch2.xhtml", {{"Missing anchor", "text/ch2.xhtml#nowhere", {}}}},
        {"", "text/%C3%A9t%C3%A9.xhtml#f", {}},
        {"The End", "text/end.xhtml", {}},
    };
    return book;
}

class Epub : public ::testing::Test {
protected:
    // Runs before each test, so registration is repeated within one process. Each test also gets
    // its own folder, which gives its books paths, and so cache keys, of their own.
    void SetUp() override {
        register_document_formats();
        dir_ = make_temp_dir("epub");
    }

    // Goes through create_document as an application would, so the format is chosen from the file
    // name. The cast then checks that an EPUB document came back.
    std::shared_ptr<EpubDocument> open(const std::filesystem::path& path, OpenerArgs args = {}) {
        DocumentUri uri = DocumentUri::from_filename(path.string());
        // The arguments become part of the URI and thereby of the cache key, so they must be set
        // before the document is created.
        uri.openner_args = std::move(args);
        auto doc = std::dynamic_pointer_cast<EpubDocument>(create_document(uri));
        EXPECT_NE(doc, nullptr);
        return doc;
    }

    // A test that opens several different books gives each its own name, since the cache key is
    // built from the path.
    std::shared_ptr<EpubDocument> open_book(const epub::Book& book, const std::string& name = "book.epub") {
        return open(epub::make_epub(dir_ / name, book));
    }


    std::filesystem::path dir_;
};

TEST_F(Epub, FilesJoinInSpineOrder) {
    // Created before the open, because the messages come while the files are being joined.
    LogCapture log("document.epub");
    auto doc = open_book(hand_book());
    const std::u32string& text = doc->get_content();
    std::size_t last = 0;
    for (std::u32string_view part : {U"Chapter One", U"Chapter Two", U"Summer text.", U"No head here.", U"The very end."}) {
        const std::size_t at = text.find(part);
        ASSERT_NE(at, std::u32string::npos) << utils::utf32_to_utf8(part);
        // Each part must lie at or after the one before it, which follows the spine and not the
        // manifest.
        EXPECT_GE(at, last) << utils::utf32_to_utf8(part);
        last = at;
    }
    EXPECT_EQ(text.find(U"Hand Book"), std::u32string::npos) << "the heads are gone";
    EXPECT_FALSE(log.contains("Failed to order chapters"));
    // An unreadable spine file is logged and left out; the files after it are still joined.
    EXPECT_TRUE(log.contains("Cannot read OEBPS/text/missing.xhtml"));
    EXPECT_TRUE(log.contains("Could not find <head> or <body> element via xpath in OEBPS/text/nohead.xhtml"));
}

// A spine that names two of the six files cannot order them all, so the whole book falls back to
// manifest order instead of mixing the two.
TEST_F(Epub, AFileMissingFromTheSpineKeepsManifestOrder) {
    epub::Book book = hand_book();
    book.spine_order = {"c1", "c2"};
    LogCapture log("document.epub");
    auto doc = open_book(book);
    EXPECT_TRUE(log.contains("Failed to order chapters based on the table of content. Order may be inconsistent"));
    // The manifest lists chapter two first.
    EXPECT_LT(position_of(*doc, U"Chapter Two"), position_of(*doc, U"Chapter One"));
}

TEST_F(Epub, TableOfContentsMapsOntoTheText) {
    auto doc = open_book(hand_book());
    const auto root = doc->toc_tree();
    EXPECT_EQ(root->title, "Hand Book");
    // The root covers the entire text, while an entry covers just the place its href points to.
    EXPECT_EQ(*root->text_range, TextRange(0, doc->get_content().size()));
    const auto sections = root->iter_children();
    ASSERT_EQ(sections.size(), 5u);
    const std::vector<std::string> titles{"Chapter One", "Chapter Two", "Missing anchor", "\xC3\x89t\xC3\xA9", "The End"};
    // The root takes level 1, so top-level entries get level 2 and the nested one level 3.
    const std::vector<int> levels{2, 2, 3, 2, 2};
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i]->title, titles[i]);
        EXPECT_EQ(sections[i]->level, levels[i]);
        EXPECT_EQ(sections[i]->pager, SINGLE_PAGE_DOCUMENT_PAGER);
    }
    // The resolved href stays with the section, as a member name and not as written in the NCX.
    EXPECT_EQ(sections[1]->data.at("href"), "OEBPS/text/ch2.xhtml");
    EXPECT_EQ(sections[2]->parent(), sections[1]);

    // An anchor, a file without fragment (its header), a missing anchor (the file's header)
    EXPECT_EQ(text_of(*doc, *sections[0]->text_range), "Chapter One");
    // A file without a fragment is located by the header put in front of its content. That places
    // the start after the last words of chapter one and no later than the heading of chapter two.
    const std::size_t two = sections[1]->text_range->start;
    EXPECT_GT(two, position_of(*doc, U"to summer"));
    EXPECT_LE(two, position_of(*doc, U"Chapter Two"));
    // The anchor is not in the file, so the entry falls back to the same header as its parent.
    EXPECT_EQ(sections[2]->text_range->start, two);
    EXPECT_EQ(text_of(*doc, *sections[3]->text_range), "Summer text.");
}

// A position belongs to the last section that starts at or before it. Chapter Two and Missing
// anchor start at the same place, so the later, deeper one gets the second dup. The file without a
// head has no entry of its own and falls to the section before it.
TEST_F(Epub, SectionAtPosition) {
    auto doc = open_book(hand_book());
    // The end offset itself still counts as the last section; one past it is outside the text and
    // yields the root.
    const std::size_t end = doc->get_content().size();
    const struct {
        std::size_t position;
        const char* title;
    } cases[] = {
        {position_of(*doc, U"First dup."), "Chapter One"},
        {position_of(*doc, U"Second dup."), "Missing anchor"},
        {position_of(*doc, U"No head here."), "\xC3\x89t\xC3\xA9"},
        {position_of(*doc, U"The very end."), "The End"},
        {end, "The End"},
        {end + 1, "Hand Book"},
    };
    for (int round = 0; round < 2; ++round) {  // the second round comes from the memo
        for (const auto& c : cases) EXPECT_EQ(doc->get_section_at_position(c.position)->title, c.title) << c.position;
    }
}

TEST_F(Epub, EntriesWithoutATargetTakeTheSectionAbove) {
    epub::Book book = hand_book();
    // Lost comes first and has no section before it but the root, so it gets the empty range at 0.
    // Ghost sits under Chapter One and takes over its range.
    book.toc = {{"Lost", "text/ghost.xhtml", {}},
                {"Chapter One", "text/ch1.xhtml#top", {{"Ghost", "text/ghost.xhtml#x", {}}}}};
    LogCapture log("document.epub");
    auto doc = open_book(book);
    const auto sections = doc->toc_tree()->iter_children();
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(*sections[0]->text_range, TextRange(0, 0));
    EXPECT_EQ(*sections[2]->text_range, *sections[1]->text_range);
    // The fallback is logged with the resolved href, so a bad entry can be traced.
    EXPECT_TRUE(log.contains("Could not determine the starting position for href: OEBPS/text/ghost.xhtml#x"));
}

TEST(EpubToc, HrefFallbacks) {
    // The keys are varied so that each lookup step is needed: one has slashes around it and one
    // has parentheses. An exact match comes first, and the file without its fragment serves when
    // the anchor is gone. An unknown file and an empty href yield no value.
    structured_text::AnchorMap anchors;
    anchors.set("OEBPS/a.xhtml", TextRange(0, 0));
    anchors.set("OEBPS/a.xhtml#intro", TextRange(5, 10));
    anchors.set("/OEBPS/b.xhtml/", TextRange(20, 20));
    anchors.set("(OEBPS/c.xhtml)", TextRange(30, 30));
    const struct {
        const char* href;
        std::optional<TextRange> expected;
    } cases[] = {
        {"OEBPS/a.xhtml#intro", TextRange(5, 10)},  // the anchor itself
        {"OEBPS/b.xhtml", TextRange(20, 20)},       // stripped of "/"
        {"OEBPS/c.xhtml", TextRange(30, 30)},       // stripped of punctuation
        {"OEBPS/a.xhtml#gone", TextRange(0, 0)},    // the file's header
        {"OEBPS/a.xhtml", TextRange(0, 0)},
        {"OEBPS/zzz.xhtml#x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(locate_toc_href(c.href, anchors), c.expected) << c.href;
}

TEST_F(Epub, LinksResolveAcrossFiles) {
    auto doc = open_book(hand_book());
    // The first two links point to the same id in different files, so landing on the right
    // paragraph depends on the file prefix. The third goes through a percent-encoded file name.
    const struct {
        const char* link;
        std::u32string_view lands_on;
    } internal[] = {
        {"to own dup", U"First dup."},
        {"to second dup", U"Second dup."},
        {"to summer", U"Summer text."},
    };
    for (const auto& c : internal) {
        const LinkTarget target = doc->resolve_link(link(*doc, c.link));
        EXPECT_FALSE(target.is_external) << c.link;
        // Stops here if there is no position, since the next line dereferences it.
        ASSERT_TRUE(target.position) << c.link;
        EXPECT_EQ(target.position->start, position_of(*doc, c.lands_on)) << c.link;
    }
    const LinkTarget file = doc->resolve_link(link(*doc, "to chapter two"));
    EXPECT_EQ(file.url, "OEBPS/text/ch2.xhtml");
    // A link to a whole file lands on the file's header, the same place as its entry in the table
    // of contents.
    EXPECT_EQ(file.position->start, doc->toc_tree()->iter_children()[1]->text_range->start);

    const LinkTarget web = doc->resolve_link(link(*doc, "web"));
    EXPECT_TRUE(web.is_external);
    EXPECT_EQ(web.url, "https://example.com/x");
    // A script address is neither a place in the book nor an external link, so it has no target.
    // The same error answers a range that is not a link at all.
    EXPECT_THROW(doc->resolve_link(link(*doc, "script")), NoLinkTargetError);
    EXPECT_THROW(doc->resolve_link(TextRange(0, 1)), NoLinkTargetError);
}

// The values are compared after clean-up: the leading By is gone, the markup is removed from the
// description, and the ISO date is written out for an English book.
TEST_F(Epub, Metadata) {
    auto doc = open_book(hand_book());
    const BookMetadata metadata = doc->metadata();
    EXPECT_EQ(metadata.title, "Hand Book");
    EXPECT_EQ(metadata.author, "Jane Doe");
    EXPECT_EQ(metadata.publisher, "Small Press");
    EXPECT_EQ(metadata.description, "Some bold words");
    EXPECT_EQ(metadata.publication_year, "March 2, 2001");
    EXPECT_EQ(doc->language(), "en");
}

TEST_F(Epub, PublicationDateAndLanguage) {
    // The body is French in every case, so a result of fr without a usable language tag must come
    // from detection. The cases tagged en show that a valid tag wins over the text.
    const std::string french(
        "Le chat dort sur le canapé pendant que la pluie tombe doucement sur les toits de la ville. "
        "Les enfants reviennent de l'école et racontent leur journée à leurs parents. ");
    // Dates are written in the book's language and no finer than they are given: 1999 stays a year
    // and 2010-05 becomes May 2010. A date already in French words is read as well. Free text or
    // no date gives the fixed unknown text.
    const struct {
        const char* metadata;
        const char* date;
        const char* language;
    } cases[] = {
        {"<dc:language>fr</dc:language><dc:date>2001-03-02T10:00:00Z</dc:date>", "2 mars 2001", "fr"},
        {"<dc:language>fr</dc:language><dc:date>2 mars 2001</dc:date>", "2 mars 2001", "fr"},
        {"<dc:language>en</dc:language><dc:date>1999</dc:date>", "1999", "en"},
        {"<dc:language>en-GB</dc:language><dc:date>2010-05</dc:date>", "May 2010", "en_GB"},
        {"<dc:language>en</dc:language><dc:date>sometime in spring</dc:date>", "Unknown Publication Date", "en"},
        {"<dc:language>en</dc:language>", "Unknown Publication Date", "en"},
        {"<dc:language>xx-notalocale-zz</dc:language>", "Unknown Publication Date", "fr"},
        {"", "Unknown Publication Date", "fr"},
    };
    // Gives each book its own file name, and so its own cache entries.
    int n = 0;
    for (const auto& c : cases) {
        epub::Book book;
        book.metadata = std::string("<dc:title>T</dc:title><dc:creator> Ann </dc:creator>") + c.metadata;
        std::string body;
        // Repeated 20 times so that the language detector has enough text to decide on.
        for (int i = 0; i < 20; ++i) body += "<p>" + french + "</p>";
        book.chapters = {{"c1", "c1.xhtml", "", epub::xhtml("c", body)}};
        auto doc = open_book(book, "meta" + std::to_string(n++) + ".epub");
        EXPECT_EQ(doc->language(), c.language) << c.metadata;
        EXPECT_EQ(doc->metadata().publication_year, c.date) << c.metadata;
        EXPECT_EQ(doc->metadata().author, "Ann");
    }
}

TEST_F(Epub, CoverImage) {
    // The pixel buffer holds 6 by 4 pixels with 3 bytes each, 72 bytes in all. The odd size
    // identifies the picture when it comes back.
    const std::string png = ImageIO(std::vector<std::uint8_t>(6 * 4 * 3, 200), 6, 4).as_bytes("PNG");
    epub::Book book = hand_book();
    // No metadata marks this item as the cover, so its file name is the one hint; the capital C
    // means case must not matter.
    book.manifest_extra = "<item id=\"pic\" href=\"images/Front-Cover.png\" media-type=\"image/png\"/>";
    book.members = {{"OEBPS/images/Front-Cover.png", png}};
    {
        // Named "cover", with no cover item
        const auto cover = open_book(book, "named.epub")->get_cover_image();
        ASSERT_TRUE(cover);
        EXPECT_EQ(cover->size(), std::make_pair(6, 4));
    }
    {
        // The cover item wins over the name
        epub::Book marked = book;
        marked.metadata += "<meta name=\"cover\" content=\"real\"/>";
        // The marked picture has a name without the word cover and a size of 3 by 2, so the
        // returned size tells which of the two was chosen.
        marked.manifest_extra += "<item id=\"real\" href=\"images/x.png\" media-type=\"image/png\"/>";
        marked.members.emplace_back("OEBPS/images/x.png",
                                    ImageIO(std::vector<std::uint8_t>(3 * 2 * 3, 10), 3, 2).as_bytes("PNG"));
        const auto cover = open_book(marked, "marked.epub")->get_cover_image();
        ASSERT_TRUE(cover);
        EXPECT_EQ(cover->size(), std::make_pair(3, 2));
    }
    {
        // A header that claims 60000 x 60000 pixels is never decoded.
        std::string huge = png;
        // Two big-endian 32-bit numbers, width and height: hex EA60 is 60000.
        const char dims[] = {0, 0, '\xEA', '\x60', 0, 0, '\xEA', '\x60'};
        // A PNG begins with an 8-byte signature, followed by 4 bytes of chunk length and 4 of
        // chunk type. The width therefore starts at byte 16 and the height at byte 20.
        huge.replace(16, 8, dims, 8);
        epub::Book big = book;
        big.members = {{"OEBPS/images/Front-Cover.png", huge}};
        LogCapture log("document.epub");
        // A cover that cannot be used is logged and returned as no value, not thrown, so the book
        // itself stays usable.
        EXPECT_FALSE(open_book(big, "huge.epub")->get_cover_image());
        EXPECT_TRUE(log.contains("Failed to obtain the cover image for epub document."));
    }
}

TEST_F(Epub, PandocBook) {
    const auto path = epub::pandoc_epub();
    if (path.empty()) GTEST_SKIP() << "pandoc is not installed";
    LogCapture log("document.epub");
    auto doc = open(path);
    EXPECT_FALSE(log.contains("Failed to order chapters")) << "the navigation document is not in the spine";
    const auto sections = doc->toc_tree()->iter_children();
    std::vector<std::string> titles;
    for (const auto& section : sections) titles.push_back(section->title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Chapter One", "Part A", "Chapter Two", "Chapter Three"}));
    // A reverse search limited to position 0 returns 0 just when the text begins with the title,
    // so each section must start at its own heading.
    for (const auto& section : sections) EXPECT_EQ(text_of(*doc, *section->text_range).rfind(section->title, 0), 0u);

    const LinkTarget next = doc->resolve_link(link(*doc, "Vers le deux"));
    // Index 2 in the flat list is Chapter Two, because Part A, the child of Chapter One, takes
    // index 1.
    EXPECT_EQ(next.position->start, sections[2]->text_range->start);
    EXPECT_EQ(doc->get_section_at_position(doc->get_content().size())->title, "Chapter Three");
    EXPECT_EQ(doc->language(), "fr");
    EXPECT_EQ(doc->metadata().author, "Jane Doe");
    EXPECT_EQ(doc->metadata().publication_year, "2 mars 2001");

    // No image in the book: MuPDF draws its first page.
    const auto cover = doc->get_cover_image();
    // Stops the test before the size checks if no cover was made, since they dereference it.
    ASSERT_TRUE(cover);
    EXPECT_GT(cover->width, 100);
    EXPECT_GT(cover->height, 100);
}

// Walks through both cache layers: the joined HTML under the document's URI, and the packed text
// under the same key with a prefix. A planted entry in one layer at a time shows which one an open
// used.
TEST_F(Epub, JoinedHtmlIsCachedUntilTheFileChanges) {
    const auto path = epub::make_epub(dir_ / "cached.epub", hand_book());
    const std::string key = DocumentUri::from_filename(path.string()).to_uri_string();
    const std::string rendered_key = "rendered:" + key;
    // Read anew on each call, so it follows the change of modification time further down.
    const auto stamp = [&] { return *file_modification_stamp(path); };
    // The rendered text also depends on the program that made it, so its stamp adds the version
    // and the modification stamp of the executable. A new build then discards old text but keeps
    // the joined HTML.
    const auto rendered_stamp = [&] {
        return stamp() + "|" + std::string(AppIdentity::version_ex) + "@" + *file_modification_stamp(executable_path());
    };
    // Opened on the folder the documents use, so entries can be read and planted from outside.
    KeyValueCache cache(home_data_path(EPUB_CACHE_FOLDER));
    // The path is new, so nothing may be stored yet; otherwise the checks after the first open
    // would prove nothing.
    EXPECT_FALSE(cache.get(key, stamp()));

    auto first = open(path);
    const auto stored = cache.get(key, stamp());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, first->html_content());
    const auto packed = cache.get(rendered_key, rendered_stamp());
    ASSERT_TRUE(packed);
    const auto rendered = unpack_rendered_text(*packed);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->text, first->get_content());

    // A second open takes what the first one stored, as it is.
    RenderedText planted;
    // This text does not occur in the book, so finding it in the document proves that the rendered
    // layer was used.
    planted.text = U"From the rendered cache.";
    cache.set(rendered_key, pack_rendered_text(planted), rendered_stamp());
    EXPECT_EQ(open(path)->get_content(), U"From the rendered cache.");
    // The rendered entry is asked first, so it has to go before the planted HTML can have an
    // effect.
    cache.remove(rendered_key);
    cache.set(key, "<html><body><p>From the HTML cache.</p></body></html>", stamp());
    auto from_html = open(path);
    EXPECT_NE(from_html->get_content().find(U"From the HTML cache."), std::u32string::npos);
    EXPECT_TRUE(cache.get(rendered_key, rendered_stamp())) << "the rendered text is stored again";

    // A new modification time rebuilds both.
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    auto rebuilt = open(path);
    // Getting the real text back shows that neither planted entry outlived the new stamp.
    EXPECT_EQ(rebuilt->get_content(), first->get_content());
    EXPECT_EQ(cache.get(key, stamp()), rebuilt->html_content());

    // Other opener arguments are another key.
    OpenerArgs args;
    args.set("extra", std::string("1"));
    auto other = open(path, args);
    const std::string other_key = other->uri().to_uri_string();
    EXPECT_NE(other_key, key);
    EXPECT_TRUE(cache.get(other_key, stamp()));
}

// A document restored from the cache must behave like a freshly rendered one, including structure
// and links and not just the text.
TEST_F(Epub, AWarmOpenMatchesACold) {
    const auto path = epub::make_epub(dir_ / "warm.epub", hand_book());
    auto cold = open(path);
    auto warm = open(path);
    EXPECT_EQ(warm->get_content(), cold->get_content());
    EXPECT_EQ(warm->get_document_semantic_structure(), cold->get_document_semantic_structure());
    // Found in the warm document and resolved in both, which also requires equal positions.
    const TextRange range = link(*warm, "to second dup");
    EXPECT_EQ(warm->resolve_link(range), cold->resolve_link(range));
    EXPECT_EQ(warm->toc_tree()->iter_children().size(), cold->toc_tree()->iter_children().size());
    EXPECT_EQ(warm->html_content(), cold->html_content());
}

TEST(EpubRender, PackedFormRoundTripsAndRejectsDamage) {
    RenderedText rendered;
    // Has an accented letter and a character outside the basic plane to show that offsets count
    // code points: the text is 11 long, and the range 7 to 11 covers the word text.
    rendered.text = U"Caf\u00e9 \U0001F600 text";
    rendered.semantic_elements[SemanticElementType::LINK] = {TextRange(0, 4), TextRange(7, 11)};
    rendered.styled_elements[structured_text::Style::BOLD] = {TextRange(1, 2)};
    rendered.link_targets[TextRange(0, 4)] = "OEBPS/a.xhtml#x";
    rendered.anchors.set("OEBPS/a.xhtml", TextRange(0, 0));
    // Packs text, elements, styles, link targets and anchors into one string, the form in which
    // the cache stores them.
    const std::string packed = pack_rendered_text(rendered);
    const auto back = unpack_rendered_text(packed);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, rendered.text);
    EXPECT_EQ(back->semantic_elements, rendered.semantic_elements);
    EXPECT_EQ(back->styled_elements, rendered.styled_elements);
    EXPECT_EQ(back->link_targets, rendered.link_targets);
    ASSERT_NE(back->anchors.find("OEBPS/a.xhtml"), nullptr);

    // Damaged input gives no value instead of an exception, so a broken cache entry can be treated
    // like a missing one.
    EXPECT_FALSE(unpack_rendered_text(packed.substr(0, packed.size() / 2)));
    EXPECT_FALSE(unpack_rendered_text("not msgpack at all"));
    RenderedText beyond = rendered;
    // The range ends at 500 in a text of length 11. It packs without trouble but must be refused
    // on unpacking, as later code would use it to index the text.
    beyond.link_targets[TextRange(5, 500)] = "x";
    EXPECT_FALSE(unpack_rendered_text(pack_rendered_text(beyond)));
}

TEST_F(Epub, ABookInAnArchiveIsCachedUnderTheArchiveAndItsMember) {
    const auto book = epub::make_epub(dir_ / "zipped.epub", hand_book());
    const auto zip = office::make_zip(dir_ / "books.zip", {{"shelf/zipped.epub", read_file(book)}});
    const DocumentUri archive("archive", zip.string());
    // The key joins the archive's URI and the member name with a line break. It does not contain
    // the extraction folder, which changes with each open.
    const std::string key = archive.to_uri_string() + "\nshelf/zipped.epub";
    KeyValueCache cache(home_data_path(EPUB_CACHE_FOLDER));
    // Other tests use the same cache folder, so growth is measured from here and not from zero.
    const auto before = cache.size();
    // Each open extracts the book to a new folder; the cache keeps one entry of each kind.
    for (int open = 0; open < 2; ++open) {
        auto doc = std::dynamic_pointer_cast<EpubDocument>(create_document(archive));
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->uri().cache_key(), key);
        EXPECT_NE(doc->get_content().find(U"Chapter One"), std::u32string::npos);
        doc->close();
        // The first open adds two entries, the joined HTML and the rendered text. The second must
        // find them again and add none.
        EXPECT_EQ(cache.size(), before + 2) << "open " << open;
    }
    // The stamp is that of the zip, because an extracted copy would have a new modification time
    // on each open.
    EXPECT_TRUE(cache.get(key, *file_modification_stamp(zip)));
}

// The cache is an aid and not a requirement: when it cannot be used, the open logs the problem and
// still renders the book.
TEST_F(Epub, OpensWhenTheCacheCannotBeWritten) {
    const auto folder = home_data_path(EPUB_CACHE_FOLDER);
    const auto moved = folder.string() + ".moved";
    // Created first so that the rename has something to move, even when no earlier test has filled
    // the cache.
    std::filesystem::create_directories(folder);
    std::filesystem::rename(folder, moved);
    // A plain file under this name keeps the cache from opening or creating its folder there.
    write_file(folder, "a file where the cache folder should be");
    LogCapture log("document.kv_cache");
    auto doc = open_book(hand_book(), "nocache.epub");
    EXPECT_NE(doc->get_content().find(U"Chapter One"), std::u32string::npos);
    EXPECT_FALSE(log.lines().empty());
    // Puts the real folder back for later tests. The checks above use EXPECT, so a failed one
    // still reaches this point.
    std::filesystem::remove(folder);
    std::filesystem::rename(moved, folder);
}

TEST_F(Epub, BadFilesFailTheRead) {
    EXPECT_THROW(open(dir_ / "absent.epub"), DocumentIOError);
    // Begins with the signature of a zip entry but has no central directory, so it looks like a
    // zip and fails when read as one.
    const auto truncated = write_file(dir_ / "cut.epub", "PK\x03\x04 not much more");
    EXPECT_THROW(open(truncated), DocumentError);

    // Marks the first chapter as encrypted with a general cipher, which must reach the caller as a
    // restriction and not as a damaged file.
    epub::Book locked = hand_book();
    locked.members.emplace_back(
        "META-INF/encryption.xml",
        "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
        "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData><enc:EncryptionMethod "
        "Algorithm=\"http://www.w3.org/2001/04/xmlenc#aes128-cbc\"/><enc:CipherData><enc:CipherReference "
        "URI=\"OEBPS/text/ch1.xhtml\"/></enc:CipherData></enc:EncryptedData></encryption>");
    EXPECT_THROW(open(epub::make_epub(dir_ / "drm.epub", locked)), DocumentRestrictedError);
}

// Shows how one file is readied: its head is dropped, its body becomes a section, and a header
// with the file name as id marks where it begins. Ids and names get the file name and a hash sign
// in front, and relative links are rewritten to match, so p1 becomes OEBPS/t/a.xhtml#p1.
TEST(EpubPrefix, OneFileMadeReadyForJoining) {
    const std::string out = prefix_html_ids(
        "OEBPS/t/a.xhtml",
        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>x</title></head><body class=\"b\">"
        "<p id=\"p1\"><a name=\"old\" href=\"b.xhtml#y\">b</a> <a href=\"#p1\">self</a> "
        "<a href=\"http://e.com/\">web</a></p></body></html>");
    EXPECT_TRUE(out.starts_with("<div")) << out;
    // The header is the target for links and contents entries that name the file without a
    // fragment. The class of the body moves to the section.
    EXPECT_NE(out.find("<header id=\"OEBPS/t/a.xhtml\"></header><section class=\"b\">"), std::string::npos) << out;
    EXPECT_EQ(out.find("<head>"), std::string::npos) << out;
    EXPECT_EQ(out.find("<title>"), std::string::npos) << out;
    EXPECT_EQ(out.find("<body"), std::string::npos) << out;
    EXPECT_NE(out.find("id=\"OEBPS/t/a.xhtml#p1\""), std::string::npos) << out;
    EXPECT_NE(out.find("name=\"OEBPS/t/a.xhtml#old\""), std::string::npos) << out;
    // Resolved against the folder of the file, so b.xhtml gains OEBPS/t in front; the web address
    // is left as it was.
    EXPECT_NE(out.find("href=\"OEBPS/t/b.xhtml#y\""), std::string::npos) << out;
    EXPECT_NE(out.find("href=\"OEBPS/t/a.xhtml#p1\""), std::string::npos) << out;
    EXPECT_NE(out.find("href=\"http://e.com/\""), std::string::npos) << out;
    // Blank input is an error for the caller to handle, not an empty fragment.
    EXPECT_THROW(prefix_html_ids("x.xhtml", "   "), ValueError);

    LogCapture log("document.epub");
    // A page without a body is logged but still gets its header, so links to the file have
    // somewhere to land. The text of its title must not leak into the book.
    const std::string headless = prefix_html_ids("n.xhtml", "<html><head><title>only a head</title></head></html>");
    EXPECT_TRUE(log.contains("Could not find <head> or <body> element via xpath in n.xhtml"));
    EXPECT_EQ(headless.find("only a head"), std::string::npos) << headless;
    EXPECT_NE(headless.find("<header id=\"n.xhtml\">"), std::string::npos) << headless;
}

}  // namespace
}  // namespace lexivore::testing
