// Files made to break the readers: each case once crashed, froze or misled a reader. Run under
// the asan build they also show that no fault is left behind.
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "epub_fixtures.h"
#include "fitz_fixtures.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/elements.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/document/formats/epub_document.h"
#include "lexivore/document/formats/fitz_document.h"
#include "lexivore/document/formats/html.h"
#include "lexivore/document/formats/plain_text.h"
#include "lexivore/errors.h"
#include "lexivore/utils/text.h"
#include "support/test_env.h"

namespace lexivore::testing {
namespace {

using namespace lexivore::document;
using namespace lexivore::document::formats;

// Writes the most significant byte first, the order PNG uses for its lengths, sizes and checksums.
// Each cast keeps the low eight bits of the shifted value, so 40 becomes three zero bytes and
// 0x28.
std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The length counts the data alone, while the checksum covers the type and the data. Both must be
// right, so that a reader gets past the framing and meets the false dimensions. An IEND chunk has
// length 0 but still carries a checksum of its type.
std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// A PNG whose header claims width x height RGB pixels over one row of real data.
std::string png_claiming(std::uint32_t width, std::uint32_t height) {
    // One filter byte and four pixels of three bytes each: 13 bytes, which is a full row only for
    // an image four pixels wide.
    std::string row(1 + 3 * 4, '\0');
    // compressBound gives the worst-case size, so compress has room enough. It then overwrites
    // packed_size with the real length, and that length, not the size of the buffer, decides how
    // much goes into IDAT.
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(row.size())));
    uLongf packed_size = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(row.data()), static_cast<uLong>(row.size()));
    // The explicit lengths matter where a literal holds zero bytes: without the 5, the header's
    // tail would end at its first zero and the chunk would come out short.
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           png_chunk("IHDR", be32(width) + be32(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
           png_chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packed_size)) +
           png_chunk("IEND", "");
}

// The caller names the format, so it is not derived from the file name. The document is created
// through the registry, which SetUp fills before each test.
std::shared_ptr<BaseDocument> open_through_factory(const std::string& format, const std::filesystem::path& path) {
    return create_document(DocumentUri(format, path.string()));
}

class HostileInput : public ::testing::Test {
protected:
    void SetUp() override { register_document_formats(); }
    // The test framework builds a new fixture object for each test, so this initializer runs once
    // per test.
    std::filesystem::path dir_ = make_temp_dir("hostile");
};

TEST_F(HostileInput, EpubWhoseBodyIsParsedInsideTheHeadKeepsItsText) {
    epub::Book book;
    book.chapters = {
        {"c1", "one.xhtml", "", "<html><head><noscript><body>Hidden body text</body></noscript></head></html>"},
        {"c2", "two.xhtml", "", epub::xhtml("Two", "<p>Second chapter.</p>")},
    };
    auto doc = open_through_factory("epub", epub::make_epub(dir_ / "noscript.epub", book));
    // Text from the second chapter on page 0 shows that the odd first chapter does not stop the
    // rest of the book from being joined in.
    const std::string text = utils::utf32_to_utf8(doc->get_page(0)->get_text());
    EXPECT_NE(text.find("Second chapter."), std::string::npos) << text;
}

TEST_F(HostileInput, EpubWithAnEmptySpineHasNoCoverAndNoCrash) {
    epub::Book book;
    // The trailing false keeps the only chapter out of the spine. The book must still open, report
    // no cover and give its information without throwing.
    book.chapters = {{"c1", "one.xhtml", "", epub::xhtml("One", "<p>Text.</p>"), false}};
    auto doc = open_through_factory("epub", epub::make_epub(dir_ / "empty-spine.epub", book));
    EXPECT_FALSE(doc->get_cover_image().has_value());
    EXPECT_NO_THROW(DocumentInfo::from_document(*doc));
}

TEST_F(HostileInput, EpubWithAChapterTooLargeToReadSaysSo) {
    epub::Book book;
    // 130 shifted left by 20 is 136,314,880 letters in one chapter. The refusal has to come out of
    // opening itself, as the specific error type, and not later when a page is asked for.
    book.chapters = {{"c1", "one.xhtml", "", epub::xhtml("One", std::string(130u << 20, 'a'))}};
    const auto path = epub::make_epub(dir_ / "huge-chapter.epub", book);
    EXPECT_THROW(open_through_factory("epub", path), DocumentTooLargeError);
}

TEST_F(HostileInput, EpubSpineOrderWithManyItemsAndRepeats) {
    epub::Book book;
    for (int i = 0; i < 300; ++i) {
        const std::string id = "c" + std::to_string(i);
        book.chapters.push_back({id, id + ".xhtml", "", epub::xhtml(id, "<p>Chapter " + id + " text.</p>")});
    }
    // Reversed, with a repeated entry: a chapter comes where the spine first names it.
    for (int i = 299; i >= 0; --i) book.spine_order.push_back("c" + std::to_string(i));
    book.spine_order.push_back("c299");
    const EpubBook opened = EpubBook::open(epub::make_epub(dir_ / "many.epub", book));
    const auto items = epub_html_items(opened);
    // The spine has 301 entries for 300 chapters, so this count shows that the repeat was dropped.
    ASSERT_EQ(items.size(), 300u);
    // The first item is c299 and the last is c0. If the repeated entry had moved c299 to the end,
    // the first comparison would fail.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]->id, "c" + std::to_string(299 - i));
}

TEST_F(HostileInput, PagesTooLargeToRenderFailCleanly) {
    struct Case {
        std::uint32_t width, height;
    };
    // Narrow and tall, wide and flat (the sides pass the old byte check), and too many pixels.
    for (const Case c : {Case{16'776'964, 4}, Case{4, 16'776'964}, Case{24'000, 24'000}}) {
        const auto path = write_zip(dir_ / "huge.cbz", {{"p01.png", png_claiming(c.width, c.height)}});
        auto doc = open_document<FitzCBZDocument>(path);
        // Opening and counting pages must work on such a file: the size is refused when the page
        // is rendered.
        ASSERT_EQ(doc->page_count(), 1u);
        EXPECT_THROW(doc->get_page(0)->get_image(1.0), ValueError) << c.width << " x " << c.height;
        // The cover comes from the same oversized page, but here the failure becomes an empty
        // result instead of an exception, so a caller can ask for a cover without a try block.
        EXPECT_FALSE(doc->get_cover_image().has_value());
    }
}

TEST_F(HostileInput, DamagedPagesFailAsDocumentErrorsAndLeaveTheInformation) {
    // A comic whose first image is cut short, and PDFs whose page tree loops or lies.
    std::string png = png_claiming(40, 30);
    // The closing IEND chunk takes 12 bytes, so dropping 30 also removes 18 from the IDAT chunk
    // before it: its four-byte checksum and what precedes that.
    png.resize(png.size() - 30);
    const auto comic = write_zip(dir_ / "damaged.cbz", {{"p01.png", png}, {"p02.png", png_claiming(4, 4)}});
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
    // Builds a three-object PDF: the catalog is object 1, the page tree is object 2 and the one
    // real page is object 3. Offsets and trailer are computed correctly, so the page tree passed
    // in is the only thing wrong with the file.
    const auto pdf = [&](const std::string& name, const std::string& pages) {
        std::string out = "%PDF-1.4\n";
        std::vector<std::size_t> offsets;
        for (const std::string& object : {std::string("<< /Type /Catalog /Pages 2 0 R >>"), pages, page}) {
            // The offset is taken before the object is appended, so it points at the object's
            // first byte. The list's new size then serves as the object number, starting at 1.
            offsets.push_back(out.size());
            out += std::to_string(offsets.size()) + " 0 obj\n" + object + "\nendobj\n";
        }
        const std::size_t xref = out.size();
        // The table has four entries: the free entry 0 and the three objects. Each entry must be
        // exactly 20 bytes, which is why offsets are padded to ten digits and a space stands
        // before the newline.
        out += "xref\n0 4\n0000000000 65535 f \n";
        for (const std::size_t at : offsets) out += fmt::format("{:010} 00000 n \n", at);
        out += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
        return write_file(dir_ / name, out);
    };
    // In the first PDF the page tree lists itself as a child, so a naive walk would not end. In
    // the second, two of the three children are the catalog, which is not a page.
    const std::vector<std::pair<std::string, std::filesystem::path>> files{
        {"cbz", comic},
        {"pdf", pdf("cyclic.pdf", "<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 2 >>")},
        {"pdf", pdf("kids-not-pages.pdf", "<< /Type /Pages /Kids [1 0 R 1 0 R 3 0 R] /Count 3 >>")},
    };
    for (const auto& [format, path] : files) {
        auto doc = open_through_factory(format, path);
        // The page count and the outcome for each page are left open, since damaged files may be
        // read in part. A page may give text or throw a DocumentError; another kind of exception
        // escapes and fails the test.
        for (std::size_t i = 0; i < doc->page_count(); ++i) {
            try {
                (void)doc->get_page(i)->get_text();
            } catch (const DocumentError&) {
                // Readers show this page as unreadable and keep the document open.
            }
        }
        EXPECT_NO_THROW(DocumentInfo::from_document(*doc)) << path;
    }
}

TEST_F(HostileInput, UnclosedHeadingsGetTheirOwnShortTitles) {
    std::string html = "<html><head><title>Heads</title></head><body>";
    // No heading is closed, so a title collected up to an end tag could take in the headings after
    // it, and the work would grow with the square of their number.
    for (int i = 0; i < 3000; ++i) html += "<h2>Heading " + std::to_string(i) + " ";
    html += "<p>" + std::string(2000, 'w') + "</p></body></html>";
    auto doc = open_through_factory("html", write_file(dir_ / "heads.html", html));
    const auto sections = doc->toc_tree()->iter_children();
    // Stops before the indexing below if headings were lost. Entry 1500 is checked as well, so a
    // title must stay its own deep into the run and not just at the start.
    ASSERT_GE(sections.size(), 3000u);
    EXPECT_EQ(sections[0]->title, "Heading 0");
    EXPECT_EQ(sections[1500]->title, "Heading 1500");
    // The last one runs into the long paragraph: cut.
    EXPECT_LE(sections.back()->title.size(), 500u);
    // A search limited to position 0 is a starts-with test: the cut must keep the heading's own
    // words and drop the tail.
    EXPECT_EQ(sections.back()->title.rfind("Heading 2999", 0), 0u);
}

TEST_F(HostileInput, PdfDatesOutsideTheClockRangeShowAsWritten) {
    struct Case {
        const char* value;
        const char* shown;  // part of the creation date; empty when the value is kept as given
    };
    for (const Case c : {Case{"D:15000720120000Z", "1500"}, Case{"D:29990101120000Z", "2999"},
                         Case{"D:16000101120000Z", "1600"}, Case{"D:00000101000000Z", ""}}) {
        PdfSpec spec;
        spec.pages = {pdf_lines({"The quick brown fox jumps over the lazy dog, again and again."})};
        spec.info = std::string("/CreationDate (") + c.value + ")";
        const auto path = write_file(dir_ / "dated.pdf", make_pdf(spec));
        const auto metadata = open_through_factory("pdf", path)->metadata();
        // An empty expected string selects the other outcome: year 0000 gives no creation date,
        // and the raw value is kept as the publication year, so the reader still sees what the
        // file said.
        if (*c.shown == 0) {
            EXPECT_EQ(metadata.publication_year, c.value);
            EXPECT_TRUE(metadata.creation_date.empty()) << metadata.creation_date;
        } else {
            EXPECT_NE(metadata.creation_date.find(c.shown), std::string::npos) << c.value << ": " << metadata.creation_date;
            EXPECT_EQ(metadata.creation_date.find("2084"), std::string::npos) << metadata.creation_date;
        }
    }
}

TEST_F(HostileInput, FilesTooLargeForTheirFormatAreRefusedWithTheirReason) {
    // One byte over the limit, to pin the boundary. The same bytes are used directly and inside a
    // zip, and both must end in the same error type, so the reason is not lost on the way through
    // the archive.
    const std::string big(PlainTextDocument::MAX_FILE_BYTES + 1, 'x');
    const auto text = write_file(dir_ / "big.txt", big);
    EXPECT_THROW(open_through_factory("txt", text), DocumentTooLargeError);
    // Inside an archive it is refused while being extracted, before it fills the disk.
    const auto zip = write_zip(dir_ / "big.zip", {{"inside/big.txt", big}});
    EXPECT_THROW(open_through_factory("archive", zip), DocumentTooLargeError);
    // Within the bounds both open.
    EXPECT_NO_THROW(open_through_factory("txt", write_file(dir_ / "small.txt", "small")));
    EXPECT_NO_THROW(open_through_factory("archive", write_zip(dir_ / "small.zip", {{"small.txt", "small"}})));
}

}  // namespace
}  // namespace lexivore::testing
