/*
 * Exercises the EPUB container reader on books zipped by the fixtures: package metadata, manifest,
 * spine, table of contents, cover and encryption records. Opening a book finds the package
 * document and resolves its references to member names, while chapter contents are read on
 * request. Most tests start from one small two-chapter book and change a single aspect of it.
 * Failures are expected as exceptions, some on opening and some on a later read.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "epub_fixtures.h"
#include "lexivore/document/formats/epub_book.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using namespace lexivore::document::formats;

// The shared starting book. Its second chapter has a space and a non-ASCII letter in the file
// name, so the manifest has a percent-encoded href while the zip member has the decoded name. The
// table of contents has a nested entry and one that is a bare fragment.
epub::Book two_chapter_book() {
    epub::Book book;
    // Appended to the metadata the fixture already supplies, which is why the creator is found at
    // index 2 below. The cover entry points to the id of a manifest item.
    book.metadata += "<dc:creator>Ann Author</dc:creator><meta name=\"cover\" content=\"cover-img\"/>";
    book.chapters = {
        {"c1", "text/one.xhtml", "", epub::xhtml("One", "<h1 id=\"a\">One</h1>")},
        {"c2", "text/Kapitel%20%C3%BC.xhtml", "OEBPS/text/Kapitel \xC3\xBC.xhtml", epub::xhtml("Two", "<p>two</p>")},
    };
    book.manifest_extra = "<item id=\"cover-img\" href=\"images/c.png\" media-type=\"image/png\"/>";
    book.toc = {{"One", "text/one.xhtml#a", {{"Deeper", "text/Kapitel%20%C3%BC.xhtml", {}}}}, {"Two", "#x", {}}};
    return book;
}

TEST(EpubBook, ReadsPackageSpineAndNcx) {
    const auto path = epub::make_epub(make_temp_dir("epub") / "b.epub", two_chapter_book());
    const EpubBook book = EpubBook::open(path);
    EXPECT_EQ(book.package_path(), "OEBPS/content.opf");
    EXPECT_EQ(book.version(), "2.0");
    EXPECT_EQ(book.title(), "Hand Book");
    ASSERT_GE(book.metadata().size(), 3u);
    EXPECT_EQ(book.metadata()[2].name, "creator");
    EXPECT_EQ(book.metadata()[2].value, "Ann Author");
    EXPECT_EQ(book.metadata()[2].namespace_uri, DC_NAMESPACE);

    // hrefs percent-decoded and resolved against the package's folder
    ASSERT_NE(book.find_item_by_id("c2"), nullptr);
    EXPECT_EQ(book.find_item_by_id("c2")->file_name, "OEBPS/text/Kapitel \xC3\xBC.xhtml");
    EXPECT_TRUE(book.find_item_by_id("c2")->is_document());
    // Reading returns the member's bytes unchanged, with no parsing or clean-up.
    EXPECT_EQ(book.read(*book.find_item_by_id("c2")), epub::xhtml("Two", "<p>two</p>"));
    ASSERT_NE(book.cover_item(), nullptr);
    EXPECT_EQ(book.cover_item()->id, "cover-img");

    ASSERT_EQ(book.spine().size(), 2u);
    EXPECT_EQ(book.spine()[1].idref, "c2");

    // NCX hrefs resolved against the NCX file; a bare fragment names the NCX itself
    ASSERT_EQ(book.toc().size(), 2u);
    EXPECT_EQ(book.toc()[0].title, "One");
    EXPECT_EQ(book.toc()[0].href, "OEBPS/text/one.xhtml#a");
    ASSERT_EQ(book.toc()[0].children.size(), 1u);
    EXPECT_EQ(book.toc()[0].children[0].href, "OEBPS/text/Kapitel \xC3\xBC.xhtml");
    EXPECT_EQ(book.toc()[1].href, "OEBPS/toc.ncx#x");
}

// The contents come from the navigation document of an EPUB 3 book, with titles, nesting and
// resolved hrefs in the same form as those from an NCX.
TEST(EpubBook, PrefersTheNavigationDocumentOfEpub3) {
    const auto path = epub::pandoc_epub();
    if (path.empty()) GTEST_SKIP() << "pandoc is not installed";
    const EpubBook book = EpubBook::open(path);
    EXPECT_EQ(book.version(), "3.0");
    const auto nav = std::find_if(book.items().begin(), book.items().end(),
                                  [](const EpubItem& item) { return item.is_navigation(); });
    // Stops the test if no manifest item is marked as navigation, since the checks on the contents
    // below are about that document.
    ASSERT_NE(nav, book.items().end());
    ASSERT_EQ(book.toc().size(), 3u);
    EXPECT_EQ(book.toc()[0].title, "Chapter One");
    EXPECT_EQ(book.toc()[0].href, "EPUB/text/ch001.xhtml#one");
    ASSERT_EQ(book.toc()[0].children.size(), 1u);
    EXPECT_EQ(book.toc()[0].children[0].title, "Part A");
}

// Nesting is capped to keep later walks over the tree shallow, but entries below the cap must be
// moved up and not dropped.
TEST(EpubBook, DeeplyNestedTablesOfContentsAreFlattened) {
    epub::Book book = two_chapter_book();
    epub::NavPoint deepest{"leaf", "text/one.xhtml", {}};
    // Each round wraps the previous entry in a new one, giving 200 levels around the leaf, 201
    // entries in total.
    for (int i = 0; i < 200; ++i) deepest = epub::NavPoint{"level", "text/one.xhtml", {deepest}};
    book.toc = {deepest};
    const auto path = epub::make_epub(make_temp_dir("epub") / "deep.epub", book);
    const EpubBook opened = EpubBook::open(path);
    std::size_t depth = 0;
    std::size_t entries = 0;
    // Follows the last child of each level and adds up the sizes of the lists on the way. The sum
    // of 201 shows that flattening lost nothing.
    for (const auto* level = &opened.toc(); !level->empty(); level = &level->back().children) {
        ++depth;
        entries += level->size();
    }
    EXPECT_LE(depth, 32u);
    EXPECT_EQ(entries, 201u);
}

// One encryption record: the algorithm, the member it covers, and whether opening the book must be
// refused.
struct EncryptionCase {
    const char* algorithm;
    const char* uri;
    bool restricted;
};

TEST(EpubBook, DrmIsTextEncryptedWithAnythingButFontObfuscation) {
    const EncryptionCase cases[] = {
        {"http://www.w3.org/2001/04/xmlenc#aes128-cbc", "OEBPS/text/one.xhtml", true},
        {"http://www.w3.org/2001/04/xmlenc#aes256-cbc", "OEBPS/text/Kapitel%20%C3%BC.xhtml", true},
        {"", "OEBPS/text/one.xhtml", true},
        {"http://www.idpf.org/2008/embedding", "OEBPS/text/one.xhtml", false},
        {"http://ns.adobe.com/pdf/enc#RC", "OEBPS/fonts/f.otf", false},
        {"http://www.idpf.org/2008/embedding", "OEBPS/fonts/f.otf", false},
        {"http://www.w3.org/2001/04/xmlenc#aes128-cbc", "OEBPS/images/c.png", false},
    };
    for (const auto& c : cases) {
        epub::Book book = two_chapter_book();
        // An empty algorithm yields the method element without its attribute, not an attribute
        // with an empty value.
        const std::string method = *c.algorithm ? std::string("<enc:EncryptionMethod Algorithm=\"") + c.algorithm + "\"/>"
                                                : std::string("<enc:EncryptionMethod/>");
        book.members.emplace_back(
            "META-INF/encryption.xml",
            "<encryption xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\" "
            "xmlns:enc=\"http://www.w3.org/2001/04/xmlenc#\"><enc:EncryptedData>" + method +
                "<enc:CipherData><enc:CipherReference URI=\"" + c.uri +
                "\"/></enc:CipherData></enc:EncryptedData></encryption>");
        const auto path = epub::make_epub(make_temp_dir("epub") / "enc.epub", book);
        SCOPED_TRACE(std::string(c.algorithm) + " " + c.uri);
        if (c.restricted) {
            // Caught by hand and not with EXPECT_THROW, because the text of the exception is
            // checked as well.
            try {
                EpubBook::open(path);
                ADD_FAILURE() << "no DocumentRestrictedError";
            } catch (const DocumentRestrictedError& e) {
                EXPECT_STREQ(e.what(), "Document is encrypted with DRM");
            }
        } else {
            EXPECT_NO_THROW(EpubBook::open(path));
        }
    }
}

TEST(EpubBook, BrokenContainers) {
    const auto dir = make_temp_dir("epub");
    const auto good = epub::make_epub(dir / "good.epub", two_chapter_book());
    std::string bytes = read_file(good);

    // The cut removes the central directory at the end of the zip, so this fails in the zip layer,
    // as plain text does. The two books after that are sound zips without a usable package, which
    // is a DocumentIOError.
    const auto truncated = write_file(dir / "truncated.epub", bytes.substr(0, bytes.size() / 2));
    EXPECT_THROW(EpubBook::open(truncated), ZipArchiveError);
    const auto not_zip = write_file(dir / "text.epub", "just text");
    EXPECT_THROW(EpubBook::open(not_zip), ZipArchiveError);
    const auto no_package = office::make_zip(dir / "empty.epub", {{"mimetype", "application/epub+zip"}});
    EXPECT_THROW(EpubBook::open(no_package), DocumentIOError);
    // Takes the container file from the good book, at index 1 of its members, so that the lookup
    // succeeds and the failure comes from the package document itself.
    const auto bad_package = office::make_zip(
        dir / "badopf.epub", {{"META-INF/container.xml", office::zip_members(good)[1].second},
                              {"OEBPS/content.opf", "<html><body>no package here</body></html>"}});
    EXPECT_THROW(EpubBook::open(bad_package), DocumentIOError);

    // A package without container.xml is still found.
    auto members = epub::members(two_chapter_book());
    // Index 1 is META-INF/container.xml, so the package document has to be found without its
    // pointer.
    members.erase(members.begin() + 1);
    const auto no_container = office::make_zip(dir / "nocontainer.epub", members);
    EXPECT_EQ(EpubBook::open(no_container).title(), "Hand Book");
}

// The limits apply to inflated sizes, so a small file on disk is no way around them.
TEST(EpubBook, InflationIsCapped) {
    epub::Book book = two_chapter_book();
    // Compresses to a few kilobytes, inflates to 4 MiB.
    book.chapters[0].html = epub::xhtml("Bomb", "<p>" + std::string(4u << 20, 'a') + "</p>");
    const auto path = epub::make_epub(make_temp_dir("epub") / "bomb.epub", book);
    EXPECT_LT(std::filesystem::file_size(path), 64u << 10);
    // Opening succeeds because the large chapter is not inflated yet. Reading c1 then meets 4 MiB
    // against a member limit of 1 MiB, and that failure leaves c2 readable. With a total of 100
    // bytes even the files needed for opening do not fit.
    const EpubBook opened = EpubBook::open(path, ZipLimits{.max_member_bytes = 1u << 20, .max_total_bytes = 8u << 20});
    EXPECT_THROW(opened.read(*opened.find_item_by_id("c1")), ZipArchiveError);
    EXPECT_NO_THROW(opened.read(*opened.find_item_by_id("c2")));
    // The whole book's cap holds the package document too.
    EXPECT_THROW(EpubBook::open(path, ZipLimits{.max_member_bytes = 1u << 20, .max_total_bytes = 100}),
                 ZipArchiveError);
}

// Unlike part names, a resolved href keeps its fragment, and keeps it still encoded: the path
// becomes été.xhtml while the fragment remains %C3%A9. A bare fragment is joined to the base file
// itself. Addresses with a scheme or a host, and paths that climb out of the book, give no value.
TEST(EpubBook, HrefResolution) {
    struct Case {
        const char* base;
        const char* href;
        std::optional<std::string> expected;
    } cases[] = {
        {"OEBPS/text/ch1.xhtml", "ch2.xhtml#s", "OEBPS/text/ch2.xhtml#s"},
        {"OEBPS/text/ch1.xhtml", "#s", "OEBPS/text/ch1.xhtml#s"},
        {"OEBPS/text/ch1.xhtml", "../images/a%20b.png", "OEBPS/images/a b.png"},
        {"OEBPS/text/ch1.xhtml", "/root.xhtml", "root.xhtml"},
        {"OEBPS/text/ch1.xhtml", "%C3%A9t%C3%A9.xhtml#%C3%A9", "OEBPS/text/\xC3\xA9t\xC3\xA9.xhtml#%C3%A9"},
        {"OEBPS/text/ch1.xhtml", "../../../etc/passwd", std::nullopt},
        {"OEBPS/text/ch1.xhtml", "https://example.com/x", std::nullopt},
        {"OEBPS/text/ch1.xhtml", "mailto:a@b.c", std::nullopt},
        {"OEBPS/text/ch1.xhtml", "//example.com/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_epub_href(c.base, c.href), c.expected) << c.href;
    }
}

}  // namespace
}  // namespace lexivore::testing
