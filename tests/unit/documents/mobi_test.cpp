// Kindle books: unpacking into the cache, the EPUB packed from the book's parts, reuse by
// content, DRM and damaged files.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <zip.h>

#include <chrono>
#include <string>
#include <vector>

#include "fitz_fixtures.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/epub_document.h"
#include "lexivore/document/formats/mobi_document.h"
#include "lexivore/document/zip_archive.h"
#include "lexivore/paths.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/text.h"
#include "mobi_fixtures.h"
#include "support/pdf_builder.h"

namespace lexivore::document::formats {
namespace {

namespace fs = std::filesystem;
namespace mobi = lexivore::testing::mobi;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::write_file;
using lexivore::testing::write_zip;

fs::path cache_folder() { return home_data_path(UNPACKED_MOBI_FOLDER); }

// Sorted because directory iteration has no fixed order. A missing folder gives an empty list, so
// tests can ask before anything was unpacked.
std::vector<std::string> cache_listing() {
    std::vector<std::string> out;
    if (!fs::exists(cache_folder())) return out;
    for (const auto& entry : fs::directory_iterator(cache_folder())) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Member names in order, and whether the first is stored uncompressed.
std::pair<std::vector<std::string>, bool> zip_layout(const fs::path& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return {};
    std::vector<std::string> names;
    bool first_stored = false;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        if (i == 0) first_stored = st.comp_method == ZIP_CM_STORE;
        // The name belongs to the open archive, so it is copied into the vector before the archive
        // is discarded.
        names.emplace_back(st.name);
    }
    zip_discard(archive);
    return {names, first_stored};
}

// Empties the unpacking cache before each test. The folder is shared and files are named by
// content, so a book left by one test would be reused by the next and spoil the listings.
class MobiTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_document_formats();
        std::error_code ignored;
        fs::remove_all(cache_folder(), ignored);
    }
};

// Follows one book through both steps: read unpacks it and throws ChangeDocument to name the EPUB
// that replaces it, and create_document then follows that redirect by itself.
TEST_F(MobiTest, OldStyleBookBecomesACachedEpubThatOpens) {
    const auto book = write_file(make_temp_dir("mobi") / "Novel.mobi", mobi::make_mobi({}));
    const DocumentUri uri("mobi", book.string());
    try {
        MobiDocument(uri).read();
        // Reaching this line means read returned normally, without announcing the replacement.
        FAIL() << "no redirect";
    } catch (const ChangeDocument& change) {
        EXPECT_EQ(change.reason(), "Unpacked the mobi file to epub");
        EXPECT_EQ(change.new_uri().format, "epub");
        EXPECT_EQ(fs::path(change.new_uri().path), cache_folder() / (utils::generate_file_md5(book) + ".epub"));
        // The new address remembers the one it came from, so the original book can still be
        // traced.
        EXPECT_EQ(change.new_uri().fallback_uri(), uri);
    }
    const auto epub = cache_folder() / (utils::generate_file_md5(book) + ".epub");
    const auto [names, mimetype_stored] = zip_layout(epub);
    ASSERT_FALSE(names.empty());
    // The EPUB standard wants mimetype as the first entry and uncompressed, so that readers can
    // recognise the file from its opening bytes.
    EXPECT_EQ(names.front(), "mimetype");
    EXPECT_TRUE(mimetype_stored);
    auto zip = ZipArchive::open_file(epub);
    EXPECT_EQ(zip.read_required("mimetype"), "application/epub+zip");
    EXPECT_EQ(zip.read_required("META-INF/container.xml"), CONTAINER_XML);
    EXPECT_TRUE(zip.contains("content.opf"));
    // Nothing but the finished EPUB stays in the cache folder, neither a partial file nor unpacked
    // parts.
    EXPECT_EQ(cache_listing(), std::vector<std::string>{epub.filename().string()});

    const auto document = create_document(uri);
    auto* opened = dynamic_cast<EpubDocument*>(document.get());
    ASSERT_NE(opened, nullptr);
    const auto text = utils::utf32_to_utf8(opened->get_content());
    EXPECT_NE(text.find("Hello from the book."), std::string::npos);
    EXPECT_NE(text.find("Chapter Two"), std::string::npos);
}

TEST_F(MobiTest, CacheIsKeyedByContentNotByName) {
    const auto dir = make_temp_dir("mobi");
    const auto first = write_file(dir / "a" / "book.mobi", mobi::make_mobi({}));
    const auto unpacked = MobiDocument::unpack_mobi(first);
    // Marked, so that unpacking again would show.
    write_file(unpacked, "marked");

    // Folder, name and extension all differ, but the bytes are the same and so is their digest.
    // The marker text survives only if the cached file is returned without unpacking again.
    const auto renamed = write_file(dir / "b" / "Renamed.azw3", read_file(first));
    EXPECT_EQ(MobiDocument::unpack_mobi(renamed), unpacked);
    EXPECT_EQ(read_file(unpacked), "marked");

    mobi::Book other;
    other.html = "<html><body><p>Another book.</p></body></html>";
    // The reverse case: the same file name with other content must lead to a different cache
    // entry.
    const auto same_name = write_file(dir / "c" / "book.mobi", mobi::make_mobi(other));
    const auto second = MobiDocument::unpack_mobi(same_name);
    EXPECT_NE(second, unpacked);
    EXPECT_NE(read_file(second), "marked");
}

TEST_F(MobiTest, EpubLikeFolderIsPackedKeepingItsOwnStructureFiles) {
    const auto dir = make_temp_dir("like");
    // The inner handler checks the message and throws again, so that the outer macro can still
    // check the type.
    EXPECT_THROW(
        {
            try {
                // A content.opf alone is not enough; it lies in a folder whose name is not
                // recognised.
                write_file(dir / "empty" / "other" / "content.opf", "<package/>");
                MobiDocument::create_valid_epub_from_epub_like_structure(dir / "empty", dir / "x.epub");
            } catch (const DocumentError& e) {
                EXPECT_STREQ(e.what(), "Unrecognized EPUB like structure");
                throw;
            }
        },
        DocumentError);

    // The contents of MOBI8 end up at the root of the archive, without the folder name. An
    // existing container.xml is kept, while the absent mimetype is supplied.
    write_file(dir / "src" / "MOBI8" / "content.opf", "<package/>");
    write_file(dir / "src" / "MOBI8" / "META-INF" / "container.xml", "their own");
    write_file(dir / "src" / "MOBI8" / "text" / "part.html", "<p/>");
    const auto target = MobiDocument::create_valid_epub_from_epub_like_structure(dir / "src", dir / "out.epub");
    EXPECT_EQ(target, dir / "out.epub");
    // The partial file beside the target must be gone once packing succeeds.
    EXPECT_FALSE(fs::exists(dir / "out.epub.part"));
    auto zip = ZipArchive::open_file(target);
    EXPECT_EQ(zip.read_required("META-INF/container.xml"), "their own");
    EXPECT_EQ(zip.read_required("mimetype"), "application/epub+zip");
    EXPECT_EQ(zip.read_required("text/part.html"), "<p/>");
    EXPECT_EQ(zip_layout(target).first.front(), "mimetype");
}

// Covers a DRM book, truncated books and a missing file, each with the error it should raise. The
// cache is checked once at the end, so a leftover from any of them fails the test.
TEST_F(MobiTest, UnreadableBooksLeaveNothingInTheCache) {
    const auto dir = make_temp_dir("bad");
    mobi::Book drm;
    drm.drm = true;
    const auto locked = write_file(dir / "locked.mobi", mobi::make_mobi(drm));
    EXPECT_THROW(MobiDocument(DocumentUri("mobi", locked.string())).read(), DocumentRestrictedError);

    const auto whole = mobi::make_mobi({});
    // The cut at 40 bytes falls inside the 78-byte Palm header. The cut at 100 leaves that header
    // whole but ends within the table area, before the first record at 104.
    for (const std::size_t size : {std::size_t{40}, std::size_t{100}}) {
        const auto truncated = write_file(dir / ("cut" + std::to_string(size) + ".mobi"), whole.substr(0, size));
        // Handlers are tried in order, so the restricted error has to come before the general one
        // to be told apart. The empty last handler is the expected outcome.
        try {
            MobiDocument(DocumentUri("mobi", truncated.string())).read();
            ADD_FAILURE() << "read a truncated book of " << size << " bytes";
        } catch (const DocumentRestrictedError&) {
            ADD_FAILURE() << "a damaged book is not a restricted one";
        } catch (const DocumentError&) {
        }
    }
    EXPECT_THROW(MobiDocument(DocumentUri("mobi", (dir / "missing.mobi").string())).read(), DocumentIOError);
    EXPECT_TRUE(cache_listing().empty());
}

// Unpacking also tidies the cache folder, judging partial files by age: one untouched for two
// hours goes, while one written just now stays because another writer may still be busy with it.
TEST_F(MobiTest, StalePartialFilesAreRemoved) {
    fs::create_directories(cache_folder());
    const auto stale = write_file(cache_folder() / "0123.epub.part", "half");
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    const auto fresh = write_file(cache_folder() / "4567.epub.part", "being written");
    // A partial file is never taken for the cached book, though its name starts with the digest.
    const auto book = write_file(make_temp_dir("mobi") / "b.mobi", mobi::make_mobi({}));
    // This partial file carries the digest of the very book being unpacked, so a lookup by prefix
    // alone would wrongly find it.
    write_file(cache_folder() / (utils::generate_file_md5(book) + ".epub.part"), "half");

    const auto unpacked = MobiDocument::unpack_mobi(book);
    EXPECT_EQ(unpacked, cache_folder() / (utils::generate_file_md5(book) + ".epub"));
    EXPECT_NE(read_file(unpacked), "half");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
}

// Workers of the bookshelf server may unpack one book at the same moment: each gets the whole
// book, and no partial file is left.
TEST_F(MobiTest, WritersUnpackingOneBookAtOnceEachGetTheWholeBook) {
    const auto book = write_file(make_temp_dir("mobi") / "shared.mobi", mobi::make_mobi({}));
    std::vector<std::thread> writers;
    // Sized before the threads start, so that each one writes to its own element without a lock
    // and the vector never moves.
    std::vector<fs::path> results(8);
    std::atomic<int> failures{0};
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value, because the loop goes on changing it while the threads
        // run.
        writers.emplace_back([&, i] {
            try {
                // An exception leaving a thread would end the whole program, so failures are
                // counted and checked after the joins.
                results[i] = MobiDocument::unpack_mobi(book);
            } catch (const std::exception&) {
                ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    const auto epub = cache_folder() / (utils::generate_file_md5(book) + ".epub");
    for (const auto& result : results) EXPECT_EQ(result, epub);
    EXPECT_EQ(cache_listing(), std::vector<std::string>{epub.filename().string()});
    EXPECT_EQ(zip_layout(epub).first.front(), "mimetype");
}

TEST_F(MobiTest, PrintReplicaYieldsTheCopyOfItsPdf) {
    lexivore::testing::PdfSpec spec;
    spec.pages = lexivore::testing::numbered_pages(2);
    const std::string pdf = lexivore::testing::make_pdf(spec);
    mobi::Book replica;
    // The book's text is a 32-byte lead, 4 + 28, followed by the PDF itself. The explicit length
    // and the string type let zero bytes pass through the text records.
    replica.html = std::string("%MOP", 4) + std::string(28, '\0') + pdf;
    const auto book = write_file(make_temp_dir("replica") / "print.azw3", mobi::make_mobi(replica));

    const auto document = create_document(DocumentUri("mobi", book.string()));
    EXPECT_EQ(document->info().format, "pdf");
    // The cached PDF is named by the digest of the whole book, not of the PDF inside it.
    EXPECT_EQ(fs::path(document->uri().path), cache_folder() / (utils::generate_file_md5(book) + ".pdf"));
    // The PDF must come out byte for byte, with the lead removed and the record pieces joined
    // again.
    EXPECT_EQ(read_file(document->uri().path), pdf);
    EXPECT_EQ(document->page_count(), 2u);
}

// Two redirects happen in a row, from archive to book and from book to EPUB. Following the
// fallback addresses from the opened document leads back through the book to the archive.
TEST_F(MobiTest, BookInsideAnArchiveOpensThroughBoth) {
    const auto dir = make_temp_dir("zipped");
    const auto zip = write_zip(dir / "kindle.zip", {{"books/novel.azw3", mobi::make_mobi({})}});
    const DocumentUri uri("archive", zip.string());
    const auto document = create_document(uri);
    EXPECT_EQ(document->info().format, "epub");
    const auto mobi_uri = document->uri().fallback_uri();
    ASSERT_TRUE(mobi_uri);
    EXPECT_EQ(mobi_uri->format, "mobi");
    EXPECT_EQ(mobi_uri->fallback_uri(), uri);
}

}  // namespace
}  // namespace lexivore::document::formats
