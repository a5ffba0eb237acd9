// Adding documents: re-adding, classification, covers, folder import, bundling and redirected
// documents.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <SQLiteCpp/Statement.h>

#include "lexivore/bookshelf/bookshelf_adding.h"
#include "lexivore/bookshelf/bookshelf_fts.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/kv_cache.h"
#include "lexivore/errors.h"
#include "lexivore/reader/reader_uri_resolver.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/text.h"
#include "shelf_fixture.h"
#include "unit/documents/epub_fixtures.h"

namespace lexivore::bookshelf {
namespace {

using document::DocumentUri;
using document::ImageIO;
using lexivore::testing::write_file;
using testing::book;
using testing::ShelfTest;
namespace fs = std::filesystem;

// A one-page book with a fixed URI whose cover is either the given image or an error, chosen by
// fail.
class CoverBook : public lexivore::testing::FakeBook {
public:
    CoverBook(std::optional<ImageIO> cover, bool fail)
        : FakeBook(DocumentUri("fakebook", "cover"), lexivore::testing::paged_content(1)),
          cover_(std::move(cover)), fail_(fail) {}
    std::optional<ImageIO> get_cover_image() override {
        if (fail_) throw document::DocumentError("broken cover");
        return cover_;
    }

private:
    std::optional<ImageIO> cover_;
    bool fail_;
};

// Repeats one pixel over the whole image. The pixel needs as many bytes as the mode has channels:
// three for RGB, four for RGBA.
ImageIO filled(int width, int height, std::vector<std::uint8_t> pixel, const std::string& mode) {
    std::vector<std::uint8_t> data;
    for (int i = 0; i < width * height; ++i) data.insert(data.end(), pixel.begin(), pixel.end());
    return ImageIO(std::move(data), width, height, mode);
}

std::array<int, 3> pixel_at(const ImageIO& image, int x, int y) {
    // Rows follow each other with three bytes per pixel, so the image must be RGB. In a 512 wide
    // image the pixel at x 10, y 256 starts at byte (256 * 512 + 10) * 3 = 393246.
    const auto* p = &image.data[(static_cast<std::size_t>(y) * image.width + x) * 3];
    return {p[0], p[1], p[2]};
}

// Allows each channel to differ by up to 12, so that small changes from scaling or storing do not
// fail the test.
bool near(std::array<int, 3> a, std::array<int, 3> b) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > 12) return false;
    }
    return true;
}

TEST_F(ShelfTest, ReAddingKeepsTheRecordAndRepairsItsPagesInPlace) {
    // The tags come as one string with extra blanks and a repeated word; novel and poetry must be
    // stored once each.
    add_document_to_bookshelf(*book("b", {U"one", U"two"}, "Title", "Ann Author"), std::nullopt, "Fiction",
                              {"novel  poetry  novel "});
    auto first = *Document::get_by_uri(DocumentUri("fakebook", "b"));
    EXPECT_EQ(first.tag_names(), (std::vector<std::string>{"novel", "poetry"}));
    EXPECT_EQ(first.category_name(), "Fiction");
    EXPECT_EQ(Author::get_all().at(0).name, "Ann Author");
    EXPECT_EQ(first.as_document_info().data.at("database_id"), std::to_string(first.id));
    EXPECT_EQ(first.as_document_info().title, "Title");
    // Set by hand so that a later re-add would show if it replaced the record.
    first.favorited = true;
    first.save();

    // Same page count: nothing changes. Without indexing: nothing changes either.
    add_document_to_bookshelf(*book("b", {U"one", U"two"}), std::nullopt);
    // This version has one page against the stored two, which would call for a rebuild if indexing
    // were on.
    add_document_to_bookshelf(*book("b", {U"x"}), std::nullopt, std::nullopt, {}, /*should_add_to_fts=*/false);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM page"), 2);

    // Another page count: the pages are rebuilt, the record with its lists and flags stays.
    add_document_to_bookshelf(*book("b", {U"one", U"two", U"three"}), std::nullopt);
    const auto again = *Document::get_by_uri(DocumentUri("fakebook", "b"));
    // The same id means the row was kept, so the category and flag tied to it survive.
    EXPECT_EQ(again.id, first.id);
    EXPECT_TRUE(again.favorited);
    EXPECT_EQ(again.category_name(), "Fiction");
    EXPECT_EQ(again.page_count(), 3);
    // The word stands on the new third page alone, so one hit shows that the search index was
    // rebuilt with the pages.
    EXPECT_EQ(DocumentFTSIndex::search_for_term("three").size(), 1u);

    // A place inside the document is not another document.
    DocumentUri at_hit("fakebook", "b", {{"page", 2LL}, {"position", 4LL}});
    // The page and position in the URI are left out when documents are compared, so this finds the
    // record stored without them.
    add_document_to_bookshelf(*book("b", {U"one", U"two", U"three"}), at_hit);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
    EXPECT_EQ(count_documents_with_uri(at_hit), 1);
    EXPECT_EQ(count_documents_with_uri(DocumentUri("fakebook", "other")), 0);
}

TEST_F(ShelfTest, CoversAreExactThumbnailsOnWhite) {
    const auto cover_of = [&](std::optional<ImageIO> image, bool fail) {
        CoverBook doc(std::move(image), fail);
        doc.read();
        add_document_to_bookshelf(doc, std::nullopt);
        auto stored = *Document::get_by_uri(DocumentUri("fakebook", "cover"));
        // Each call uses the same URI, so the record is deleted before the next one; otherwise the
        // next add would meet a document that is already there. The copy in memory still holds the
        // cover.
        stored.delete_instance();
        return stored.cover_image;
    };
    // 300 x 600 red: shrunk to 256 x 512, centred between white bands.
    const auto red = cover_of(filled(300, 600, {255, 0, 0}, "RGB"), false);
    ASSERT_TRUE(red);
    // The height sets the scale: 512 / 600 makes 300 wide into 256, and (512 - 256) / 2 leaves 128
    // white columns on each side. Red thus covers x from 128 to 383, so 130 lies just inside it,
    // and 10 and 500 in the bands.
    EXPECT_EQ(red->size(), std::make_pair(512, 512));
    EXPECT_TRUE(near(pixel_at(*red, 256, 256), {255, 0, 0}));
    EXPECT_TRUE(near(pixel_at(*red, 130, 256), {255, 0, 0}));
    EXPECT_TRUE(near(pixel_at(*red, 10, 256), {255, 255, 255}));
    EXPECT_TRUE(near(pixel_at(*red, 500, 256), {255, 255, 255}));
    // Transparent: white, not black, and stored at all.
    const auto clear = cover_of(filled(64, 64, {0, 0, 0, 0}, "RGBA"), false);
    ASSERT_TRUE(clear);
    EXPECT_TRUE(near(pixel_at(*clear, 256, 256), {255, 255, 255}));
    // A cover that fails: the document is added without one.
    EXPECT_FALSE(cover_of(std::nullopt, true));
}

TEST_F(ShelfTest, FolderImportTakesDirectEntriesWithExactExtensions) {
    const fs::path folder = dir / "import";
    lexivore::testing::epub::Book epub;
    epub.chapters = {{"c1", "c1.xhtml", "", lexivore::testing::epub::xhtml("One", "<p>lowercase epub text</p>")}};
    lexivore::testing::epub::make_epub(folder / "lower.epub", epub);
    // The same valid book as lower.epub, so only the case of the extension can keep it out.
    lexivore::testing::epub::make_epub(folder / "UPPER.EPUB", epub);
    lexivore::testing::epub::make_epub(folder / "sub" / "nested.epub", epub);
    write_file(folder / "notes.txt", "plain text notes");
    write_file(folder / "picture.xyz", "not a document");
    // More files than threads: eight writers at once on one file.
    for (int i = 0; i < 20; ++i) write_file(folder / ("many" + std::to_string(i) + ".txt"), "bulk words " + std::to_string(i));
    // It has a fitting extension but cannot be opened as a book; the other files must still be
    // added.
    write_file(folder / "broken.epub", "not a zip");

    const auto cached_before = document::KeyValueCache::in_home_data(".parsed_epub_cache").size();
    import_folder_to_bookshelf(folder, "Imported");
    std::vector<std::string> names;
    SQLite::Statement q(bookshelf_connection(), "SELECT uri FROM document ORDER BY uri");
    while (q.executeStep()) names.push_back(fs::path(DocumentUri::from_uri_string(q.getColumn(0).getString()).path).filename());
    // lower.epub, notes.txt and the 20 numbered files make 22.
    EXPECT_EQ(names.size(), 22u);
    EXPECT_NE(std::find(names.begin(), names.end(), "lower.epub"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "notes.txt"), names.end());
    for (const char* absent : {"UPPER.EPUB", "nested.epub", "picture.xyz", "broken.epub"}) {
        EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
    }
    EXPECT_EQ(DocumentFTSIndex::search_for_term("bulk").size(), 20u);
    EXPECT_EQ(Category::get_documents("Imported").size(), 22u);
    // Shelving books leaves the reader's parsed-book cache as it was.
    EXPECT_EQ(document::KeyValueCache::in_home_data(".parsed_epub_cache").size(), cached_before);

    try {
        import_folder_to_bookshelf(dir / "missing");
        FAIL();
    } catch (const OSError& e) {
        EXPECT_EQ(std::string(e.what()), "Folder " + (dir / "missing").string() + " not found");
    }
}

TEST_F(ShelfTest, PortableCopiesAddBundledFiles) {
    const fs::path source = write_file(dir / "docs" / "story.txt", "a story worth keeping");
    ::setenv("LEXIVORE_TEST_BOOKSHELF_PORTABLE", "1", 1);
    // The variable makes the shelf act as a portable copy for these two calls only; the steps
    // after it need the normal behaviour, so that other.txt is first stored under its own path.
    add_document_to_bookshelf(DocumentUri::from_filename(source.string()));
    add_document_to_bookshelf(DocumentUri::from_filename(source.string()));  // found again
    ::unsetenv("LEXIVORE_TEST_BOOKSHELF_PORTABLE");

    // The bundled name comes from the content hash, so the same file maps to the same target when
    // added again.
    const fs::path bundled = get_bundled_documents_folder() / (utils::generate_file_md5(source) + ".txt");
    ASSERT_TRUE(fs::is_regular_file(bundled));
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
    auto doc = *Document::get_by_id(count("SELECT id FROM document"));
    EXPECT_EQ(fs::path(doc.uri.path), bundled);
    for (const auto& entry : fs::directory_iterator(bundled.parent_path())) {
        EXPECT_EQ(entry.path().extension(), ".txt") << "left-over temporary " << entry.path();
    }

    // Bundling a stored document: copied once, taken URIs and missing files fail.
    const fs::path other = write_file(dir / "docs" / "other.txt", "another story");
    add_document_to_bookshelf(DocumentUri::from_filename(other.string()));
    auto other_doc = *Document::get_by_uri(DocumentUri::from_filename(other.string()));
    const auto done = bundle_single_document({}, other_doc);
    EXPECT_TRUE(done.success);
    EXPECT_EQ(done.source, other);
    // Read back by id, to show that the new path was saved and not just set in memory.
    EXPECT_EQ(fs::path(Document::get_by_id(other_doc.id)->uri.path).parent_path(), get_bundled_documents_folder());
    // The path returned is the one passed in, so a file already in the folder is not copied to a
    // second name.
    EXPECT_EQ(copy_document_to_bundled_documents(other_doc.uri.path, get_bundled_documents_folder()),
              fs::path(other_doc.uri.path));
    // The copy keeps the id of a real record and points to a file that does not exist; failure
    // comes back in the result, not as an exception.
    Document gone = other_doc;
    gone.uri = DocumentUri::from_filename((dir / "docs" / "gone.txt").string());
    EXPECT_FALSE(bundle_single_document({}, gone).success);
}

TEST_F(ShelfTest, ADocumentInsideAnArchiveIsFiledUnderTheArchive) {
    lexivore::testing::epub::Book epub;
    epub.chapters = {{"c1", "c1.xhtml", "", lexivore::testing::epub::xhtml("One", "<p>packed inside a zip</p>")}};
    const fs::path inner = lexivore::testing::epub::make_epub(dir / "inner" / "book.epub", epub);
    const fs::path zip = lexivore::testing::office::make_zip(dir / "books.zip", {{"book.epub", lexivore::testing::read_file(inner)}});
    add_document_to_bookshelf(DocumentUri::from_filename(zip.string()));

    const auto hits = DocumentFTSIndex::search_for_term("packed");
    // Stops here when there is no hit, as the next line reads the first one.
    ASSERT_EQ(hits.size(), 1u);
    const auto doc = *hits[0].document();
    // The record names the zip, not the EPUB inside it, whose unpacked copy is temporary.
    EXPECT_EQ(doc.uri.format, "archive");
    EXPECT_EQ(fs::path(doc.uri.path), zip);
    // The extracted copy is gone once the document closed; the stored URI still opens.
    auto [reopened, asked] = UriResolver(doc.uri).read_document();
    EXPECT_EQ(asked, doc.uri);
    EXPECT_NE(utils::utf32_to_utf8(reopened->get_page(0)->get_text()).find("packed inside a zip"), std::string::npos);
    reopened->close();
}

}  // namespace
}  // namespace lexivore::bookshelf
