/*
 * Runs the PDF document class against files generated on the spot, from well-formed pages to
 * encrypted, damaged and deliberately false ones. A PdfSpec goes through make_pdf to become bytes,
 * or PdfBuilder assembles the objects by hand when the catalog or trailer needs something special;
 * the bytes are written to a temp directory and opened with open_document. Tests of damage alter
 * the bytes between those two steps. Text comes back as UTF-32 and is converted to UTF-8 before
 * searching.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "fitz_fixtures.h"
#include "lexivore/concurrency/concurrency_process.h"
#include "lexivore/document/document_tasks.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/fitz_pdf_document.h"
#include "lexivore/errors.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/utils/text.h"

namespace lexivore::testing {
namespace {

using document::DocumentEncryptedError;
using document::DocumentError;
using document::DocumentRestrictedError;
using document::FitzPdfDocument;
using document::OpenerArgs;
using document::ReadingMode;
using document::ViewArgs;
using utils::utf32_to_utf8;

class FitzPdf : public ::testing::Test {
protected:
    // Takes finished bytes, so a test can damage them first; write_pdf is the shortcut for an
    // unaltered spec.
    std::filesystem::path write(const std::string& name, const std::string& bytes) {
        return write_file(dir_ / name, bytes);
    }
    std::filesystem::path write_pdf(const std::string& name, const PdfSpec& spec) {
        return write(name, make_pdf(spec));
    }
    static std::string text_of(FitzPdfDocument& doc, std::size_t page) {
        return utf32_to_utf8(doc.get_page(page)->get_text());
    }

    // Reusing a file name within one test replaces the earlier file, which some loops below rely
    // on.
    std::filesystem::path dir_ = make_temp_dir("pdf");
};

// Two columns of six lines, the right one written first in the content stream.
PdfSpec two_column_page() {
    std::string content;
    // Writing the right column first makes the stream order differ from the reading order;
    // otherwise the modes could not be told apart.
    for (const auto& [x, side] : {std::pair{320, "Right"}, std::pair{72, "Left"}}) {
        // Baselines run 700, 686 and so on down to 630, the same in both columns, so the physical
        // layout can join left and right on one line.
        for (int i = 0; i < 6; ++i)
            content += pdf_text(x, 700 - 14 * i, fmt::format("{} column line {}", side, i + 1));
    }
    PdfSpec spec;
    spec.pages = {content};
    return spec;
}

TEST_F(FitzPdf, ReadingModesGiveTheirLayouts) {
    const auto path = write_pdf("columns.pdf", two_column_page());
    // The mode is an opener argument, fixed when the document is opened, so the file is opened
    // anew for each mode.
    const auto mode_text = [&](ReadingMode mode) {
        auto doc = open_document<FitzPdfDocument>(
            path, {}, OpenerArgs{{"reading_mode", static_cast<long long>(mode)}});
        return text_of(*doc, 0);
    };
    // Mind the names: DEFAULT gives the column by column order, while READING_ORDER gives the raw
    // order of the content stream.
    const std::string reading = mode_text(ReadingMode::DEFAULT);
    const std::string raw = mode_text(ReadingMode::READING_ORDER);
    const std::string physical = mode_text(ReadingMode::PHYSICAL);

    // Reading order: a column at a time, left first.
    EXPECT_LT(reading.find("Left column line 6"), reading.find("Right column line 1")) << reading;
    // Raw order: as the content stream has it.
    EXPECT_LT(raw.find("Right column line 6"), raw.find("Left column line 1")) << raw;
    // Physical layout: both columns on each line.
    const auto line = physical.substr(0, physical.find('\n'));
    EXPECT_NE(line.find("Left column line 1"), std::string::npos) << physical;
    EXPECT_NE(line.find("Right column line 1"), std::string::npos) << physical;
    EXPECT_LT(line.find("Left column line 1"), line.find("Right column line 1"));

    // No page terminator is left, and the clean-up has left no run of blank lines.
    for (const auto& text : {reading, raw, physical}) {
        // A form feed is the page terminator that text extraction can leave behind.
        EXPECT_EQ(text.find('\f'), std::string::npos);
        EXPECT_EQ(text.find("\n\n"), std::string::npos);
    }
    EXPECT_EQ(FitzPdfDocument::class_info().supported_reading_modes,
              (std::vector<ReadingMode>{ReadingMode::DEFAULT, ReadingMode::READING_ORDER,
                                        ReadingMode::PHYSICAL}));
}

TEST_F(FitzPdf, PageTextKeepsItsLastCharacter) {
    PdfSpec spec;
    // Two pages, so that both a page with a successor and the last page are covered.
    spec.pages = {pdf_lines({"Alpha beta"}), pdf_lines({"Gamma"})};
    auto doc = open_document<FitzPdfDocument>(write_pdf("short.pdf", spec));
    ASSERT_EQ(doc->page_count(), 2u);
    // The whole string is compared, since a search for a part would miss a lost final letter.
    EXPECT_EQ(structured_text::strip(doc->get_page(0)->get_text()), U"Alpha beta");
    EXPECT_EQ(structured_text::strip(doc->get_page(1)->get_text()), U"Gamma");
}

TEST_F(FitzPdf, LabelsOnlyWhereTheCatalogHasThem) {
    PdfSpec spec;
    spec.pages = numbered_pages(4);
    // Keys are zero-based page indexes where a numbering range starts: lower-case roman from 0
    // gives i and ii, decimal from 2 gives 1, and prefix A- starting at 7 from index 3 gives A-7.
    spec.page_labels = "<< /Nums [0 << /S /r >> 2 << /S /D >> 3 << /P (A-) /S /D /St 7 >>] >>";
    auto labelled = open_document<FitzPdfDocument>(write_pdf("labels.pdf", spec));
    EXPECT_TRUE(labelled->has_page_labels());
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < labelled->page_count(); ++i)
        labels.push_back(labelled->get_page(i)->get_label());
    EXPECT_EQ(labels, (std::vector<std::string>{"i", "ii", "1", "A-7"}));
    // Labels are found without regard to case.
    EXPECT_EQ(labelled->get_page_number_from_page_label("II")->index(), 1u);
    EXPECT_EQ(labelled->get_page_number_from_page_label("a-7")->index(), 3u);

    // The same pages without the label tree.
    spec.page_labels.clear();
    auto plain = open_document<FitzPdfDocument>(write_pdf("plain.pdf", spec));
    EXPECT_FALSE(plain->has_page_labels());
    EXPECT_EQ(plain->get_page(0)->get_label(), "");
    // Without labels the lookup fails; "1" is not taken as a page number instead.
    EXPECT_THROW(plain->get_page_number_from_page_label("1"), LookupError);
}

TEST(PdfDate, Parsing) {
    using std::chrono::sys_days;
    // A time on 15 April 2023, already in UTC, so the cases vary just the time of day.
    const auto at = [](int h, int m, int s = 0) {
        return std::chrono::sys_seconds(sys_days(std::chrono::year(2023) / 4 / 15) +
                                        std::chrono::hours(h) + std::chrono::minutes(m) +
                                        std::chrono::seconds(s));
    };
    // An empty utc means the string must be rejected; offset is in seconds east of UTC.
    struct Case {
        const char* value;
        std::optional<std::chrono::sys_seconds> utc;
        long long offset = 0;
    };
    // The local time minus the offset gives UTC: 10:30 at +02'00' is 08:30 with 7200 seconds, and
    // 10:30 at -05'30 is 16:00 with -19800. A missing D: prefix, a missing offset and trailing
    // text are accepted. Dates cut short before the seconds, a sign without digits, month 13, 30
    // February and hour 25 are not.
    const std::vector<Case> cases = {
        {"D:20230415103000+02'00'", at(8, 30), 7200},
        {"D:20230415103000Z", at(10, 30)},
        {"D:20230415103000z00'00'", at(10, 30)},
        {"20230415103000", at(10, 30)},
        {"D:20230415103000-05'30", at(16, 0), -19800},
        {"D:20230415103000+02", at(8, 30), 7200},
        {"D:20230415103045+0100 trailing", at(9, 30, 45), 3600},
        {"D:2023", std::nullopt},
        {"D:202304151030", std::nullopt},
        {"D:20230415103000+", std::nullopt},
        {"D:20231315103000", std::nullopt},
        {"D:20230230103000", std::nullopt},
        {"D:20230415253000", std::nullopt},
        {"April 2023", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = document::parse_pdf_date(c.value);
        // Both must agree on having a value, or the comparisons below would read an empty
        // optional.
        ASSERT_EQ(parsed.has_value(), c.utc.has_value()) << c.value;
        if (!parsed) continue;
        EXPECT_EQ(parsed->time, *c.utc) << c.value;
        EXPECT_EQ(parsed->offset.count(), c.offset) << c.value;
    }
}

TEST_F(FitzPdf, Metadata) {
    PdfSpec spec;
    spec.pages = {pdf_lines({"The quick brown fox jumps over the lazy dog, again and again."})};
    // UTF-16 text whose characters are UTF-8 bytes read as Latin-1: "Ãpfel" for "Äpfel".
    spec.info =
        "/Title <FEFF00C30084007000660065006C> /Author (  Ann Author  ) /CreationDate "
        "(D:20230415103000+02'00')";
    auto doc = open_document<FitzPdfDocument>(write_pdf("meta.pdf", spec));
    auto metadata = doc->metadata();
    // After the byte order mark the title holds U+00C3 and U+0084. Taken as the bytes C3 84 they
    // are the UTF-8 form of the first letter, so the reader has to undo the double encoding.
    EXPECT_EQ(metadata.title, "\xC3\x84pfel");
    // The spaces around the name in the info dictionary are trimmed.
    EXPECT_EQ(metadata.author, "Ann Author");
    // A creation date that parses fills creation_date and leaves this field empty.
    EXPECT_TRUE(metadata.publication_year.empty());
    EXPECT_NE(metadata.creation_date.find("2023"), std::string::npos) << metadata.creation_date;

    // parse_pdf_date rejects a bare year, so the raw string ends up in publication_year and
    // creation_date stays empty. With no title either, the file name steps in.
    spec.info = "/CreationDate (D:2023)";
    auto raw = open_document<FitzPdfDocument>(write_pdf("year-only.pdf", spec));
    metadata = raw->metadata();
    EXPECT_EQ(metadata.title, "year-only");
    EXPECT_EQ(metadata.publication_year, "D:2023");
    EXPECT_TRUE(metadata.creation_date.empty());
}

// SetUp writes one plain file and encrypt derives the protected variants from it with qpdf, so the
// expected text and label are the same for each of them.
class FitzPdfPasswords : public FitzPdf {
protected:
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running.
        if (!tool_exists("qpdf")) GTEST_SKIP() << "qpdf is not installed";
        PdfSpec spec;
        spec.pages = {pdf_lines({"Secret text"})};
        // An upper-case roman label gives "I" on the first page, which the password test uses to
        // check label access.
        spec.page_labels = "<< /Nums [0 << /S /R >>] >>";
        plain_ = write_pdf("plain.pdf", spec);
    }
    // Returns the path of a copy that opens with the given user password or with the fixed owner
    // password.
    std::filesystem::path encrypt(const std::string& name, const std::string& user,
                                  const std::string& bits) {
        const auto out = dir_ / name;
        std::vector<std::string> argv{"qpdf", "--encrypt", user, "owner-pw", bits};
        // At 128 bits qpdf needs to be told to use AES; at 256 bits there is no other choice.
        if (bits == "128") argv.push_back("--use-aes=y");
        argv.insert(argv.end(), {"--", plain_.string(), out.string()});
        // EXPECT rather than ASSERT, because ASSERT can't be used in a function that returns a
        // value.
        EXPECT_EQ(run_tool(argv), 0);
        return out;
    }
    std::filesystem::path plain_;
};

TEST_F(FitzPdfPasswords, NoWrongAndRightPasswords) {
    for (const std::string bits : {"128", "256"}) {
        // The second password has umlauts and a euro sign, so its encoding on the way to the
        // libraries matters.
        for (const std::string user : {"user-pw", "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC"}) {
            SCOPED_TRACE(bits + " " + user);
            // The name depends on the key length alone, so the second password's file replaces the
            // first one.
            const auto path = encrypt("enc" + bits + ".pdf", user, bits);
            // Written as try and catch because the exception itself is examined: it must carry the
            // document, still unread.
            try {
                open_document<FitzPdfDocument>(path);
                ADD_FAILURE() << "opened without a password";
            } catch (const DocumentEncryptedError& e) {
                EXPECT_NE(e.document(), nullptr);
                EXPECT_FALSE(e.document()->is_read());
            }
            EXPECT_THROW(open_document<FitzPdfDocument>(path, ViewArgs{.decryption_key = "wrong"}),
                         DocumentEncryptedError);
            // Either password must unlock the file.
            for (const std::string& password : {user, std::string("owner-pw")}) {
                auto doc =
                    open_document<FitzPdfDocument>(path, ViewArgs{.decryption_key = password});
                EXPECT_NE(text_of(*doc, 0).find("Secret text"), std::string::npos);
                // Labels come from poppler only: it was given the password too.
                EXPECT_EQ(doc->get_page(0)->get_label(), "I");
            }
        }
    }
}

TEST_F(FitzPdf, DrmIsRefused) {
    PdfBuilder pdf;
    // Numbers are reserved up front because the page refers to its parent and the parent to its
    // page, so neither body can be written without the other's number.
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int page =
        pdf.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 200 200] >>", pages));
    pdf.set(pages, fmt::format("<< /Type /Pages /Kids [{} 0 R] /Count 1 >>", page));
    pdf.set(catalog, fmt::format("<< /Type /Catalog /Pages {} 0 R >>", pages));
    // The filter is not the Standard password handler, so this must end in DocumentRestrictedError
    // and not in a request for a password.
    const int encrypt = pdf.add("<< /Filter /FOPN_foweb /V 1 /R 2 /Length 40 >>");
    const std::string id = "<0123456789abcdef0123456789abcdef>";
    const auto path =
        write("drm.pdf",
              pdf.build(catalog, fmt::format("/Encrypt {} 0 R /ID [{} {}] ", encrypt, id, id)));
    try {
        open_document<FitzPdfDocument>(path);
        ADD_FAILURE() << "opened a DRM document";
    } catch (const DocumentRestrictedError& e) {
        EXPECT_STREQ(e.what(), "Document is encrypted with DRM");
    }
}

TEST_F(FitzPdf, UnreadableFilesAndMissingFiles) {
    // A path that doesn't exist is reported as DocumentIOError, apart from content that can't be
    // parsed.
    EXPECT_THROW(open_document<FitzPdfDocument>(dir_ / "missing.pdf"), document::DocumentIOError);
    try {
        open_document<FitzPdfDocument>(write("junk.pdf", "this is not a PDF at all"));
        ADD_FAILURE() << "opened junk";
    } catch (const DocumentError& e) {
        EXPECT_STREQ(e.what(), "Could not open document");
    }
}

TEST_F(FitzPdf, BrokenXrefIsRepaired) {
    PdfSpec spec;
    spec.pages = {pdf_lines({"Still readable"}), pdf_lines({"Page two"})};
    std::string bytes = make_pdf(spec);
    // Every offset in the table now points two bytes too far.
    const auto table = bytes.find("0000000000 65535 f");
    // The search starts at the table's first entry, so page content is left alone. Each hit is the
    // space after a ten-digit offset, which puts the offset's last digit at at - 1.
    for (std::size_t at = bytes.find(" 00000 n", table); at != std::string::npos;
         at = bytes.find(" 00000 n", at + 1)) {
        // A last digit of 3 becomes 5, while 8 and 9 become 0 because adding 2 would leave the
        // digits. The entry keeps its width, so just the offsets are wrong.
        bytes[at - 1] = static_cast<char>(bytes[at - 1] + 2 <= '9' ? bytes[at - 1] + 2 : '0');
    }
    auto doc = open_document<FitzPdfDocument>(write("broken-xref.pdf", bytes));
    ASSERT_EQ(doc->page_count(), 2u);
    EXPECT_NE(text_of(*doc, 0).find("Still readable"), std::string::npos);
}

TEST_F(FitzPdf, TruncatedFilesFailAsDocumentErrors) {
    PdfSpec spec;
    spec.pages = numbered_pages(5);
    spec.outline = {{"One", 0}, {"Two", 1, {{"Two a", 2}}}};
    spec.info = "/Title (Truncated)";
    const std::string bytes = make_pdf(spec);
    // A fixed seed repeats the same lengths from run to run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937 random(8);
    std::uniform_int_distribution<std::size_t> offset(0, bytes.size() - 1);
    for (int round = 0; round < 40; ++round) {
        // The first round is the empty file; later ones cut at a random offset, always short of
        // the full length.
        const std::size_t length = round == 0 ? 0 : offset(random);
        SCOPED_TRACE(length);
        const auto path = write("truncated.pdf", bytes.substr(0, length));
        // A cut file may open or not; both are fine. What must not happen is a crash or an
        // exception other than DocumentError, which would escape both handlers and fail the test.
        try {
            auto doc = open_document<FitzPdfDocument>(path);
            for (std::size_t i = 0; i < doc->page_count(); ++i) {
                // Caught per page, so that one unreadable page doesn't keep the others from being
                // tried.
                try {
                    doc->get_page(i)->get_text();
                    doc->get_page(i)->get_image(0.25);
                } catch (const DocumentError&) {
                }
            }
            doc->toc_tree();
            doc->metadata();
            doc->get_cover_image();
        } catch (const DocumentError&) {
        }
    }
}

TEST_F(FitzPdf, EmptyPageAndRendering) {
    PdfSpec spec;
    spec.pages = {"", pdf_lines({"Ink"})};
    auto doc = open_document<FitzPdfDocument>(write_pdf("empty-page.pdf", spec));
    EXPECT_TRUE(structured_text::strip(doc->get_page(0)->get_text()).empty());

    const auto page = doc->get_page(0)->get_image(1.0);
    EXPECT_EQ(page.mode, "RGB");
    // Scale 1.0 gives one pixel per point, so a Letter page is 612 x 792; scale 2.0 below gives
    // 1224 x 1584.
    EXPECT_EQ(page.size(), std::make_pair(612, 792));
    // Three bytes per pixel and no padding at the row ends.
    EXPECT_EQ(page.data.size(), 612u * 792u * 3u);
    EXPECT_EQ(page.data[0], 255);  // white paper
    EXPECT_EQ(doc->get_page(1)->get_image(2.0).size(), std::make_pair(1224, 1584));
    // A scale of zero would mean an image without pixels and is refused with ValueError.
    EXPECT_THROW(doc->get_page(1)->get_image(0.0), ValueError);

    const auto cover = doc->get_cover_image();
    ASSERT_TRUE(cover.has_value());
    // The cover is the first page rendered at scale 1.0, byte for byte.
    EXPECT_EQ(cover->data, page.data);
}

TEST_F(FitzPdf, PagesAreMemoisedAndCloseIsIdempotent) {
    PdfSpec spec;
    spec.pages = numbered_pages(3);
    auto doc = open_document<FitzPdfDocument>(write_pdf("three.pdf", spec));
    // This compares pointers: the second call must return the same page object.
    EXPECT_EQ(doc->get_page(1), doc->get_page(1));
    // Indexes run from 0 to 2, so 3 is the first one out of range.
    EXPECT_THROW(doc->get_page(3), document::PaginationError);
    auto held = doc->get_page(2);
    doc->close();
    EXPECT_FALSE(doc->is_read());
    EXPECT_NO_THROW(doc->close());
    EXPECT_THROW(doc->get_page(0), DocumentError);
    // A page held past the close still works: it keeps MuPDF's document alive.
    EXPECT_NE(utf32_to_utf8(held->get_text()).find("Page 3"), std::string::npos);
    EXPECT_EQ(held->get_image(0.5).width, 306);
}

TEST_F(FitzPdf, PageCountBeyondTheFilesObjectsIsRefused) {
    PdfSpec spec;
    spec.pages = {pdf_lines({"One"}), pdf_lines({"Two"})};
    const std::string honest = make_pdf(spec);
    const auto at = honest.find("/Count 2");
    ASSERT_NE(at, std::string::npos);
    // The second value is the largest signed 32-bit integer, where adding to the count could
    // overflow.
    for (const char* count : {"/Count 1000000000", "/Count 2147483647"}) {
        std::string bytes = honest;
        // Eight characters are replaced by a longer string, so later bytes move while the offsets
        // recorded in the file stay as they were.
        bytes.replace(at, 8, count);
        try {
            open_document<FitzPdfDocument>(write("lying-count.pdf", bytes));
            ADD_FAILURE() << count;
        } catch (const DocumentError& e) {
            EXPECT_STREQ(e.what(), "Could not open document");
        }
    }
    // The unaltered bytes still open, so it is the edit that gets the file refused.
    EXPECT_EQ(open_document<FitzPdfDocument>(write("honest.pdf", honest))->page_count(), 2u);
}

// The hash a worker child computes for a newly met book must be the one this process would
// compute, or the book's records would never be found again by content.
TEST_F(FitzPdf, ContentHashFromAWorkerChildIsTheInProcessOne) {
    document::register_document_formats();
    PdfSpec spec;
    spec.pages = numbered_pages(20);
    const auto path = write_pdf("hashed.pdf", spec);
    auto doc = open_document<FitzPdfDocument>(path);
    const auto expected = doc->get_content_hash();
    ASSERT_TRUE(expected);

    // The child is given a transfer record rather than the open document, and sends its answer
    // back through the queue.
    QueueProcess<std::string> process(document::kDocumentContentHashTask(doc->transfer_record()),
                                      document::kDocumentHashProcessName);
    std::vector<std::string> items;
    auto results = process.iter_queue();
    while (auto item = results.next()) items.push_back(*item);
    // Exactly one item is expected, so an extra or missing one fails too.
    EXPECT_EQ(items, std::vector<std::string>{*expected});

    // A blank book has no hash: the child says so with an empty item.
    PdfSpec blank;
    blank.pages = {"", ""};
    auto blank_doc = open_document<FitzPdfDocument>(write_pdf("blank.pdf", blank));
    EXPECT_FALSE(blank_doc->get_content_hash());
    QueueProcess<std::string> blank_process(
        document::kDocumentContentHashTask(blank_doc->transfer_record()),
        document::kDocumentHashProcessName);
    auto blank_results = blank_process.iter_queue();
    // next() returns an optional, so this passes for an item that is an empty string but not for a
    // queue that ended without one.
    EXPECT_EQ(blank_results.next(), std::string());
}

TEST_F(FitzPdf, OpensThroughTheRegistry) {
    document::register_document_formats();
    // Upper case on purpose: the lookup ignores case.
    const auto info = document::get_document_class_given_format("PDF");
    ASSERT_NE(info, nullptr);
    PdfSpec spec;
    spec.pages = {pdf_lines({"Through the registry"})};
    const auto path = write_pdf("registry.pdf", spec);
    auto doc = info->factory(document::DocumentUri("pdf", path.string()));
    // The factory only creates the document; read() has to follow before pages can be used.
    doc->read();
    EXPECT_NE(utf32_to_utf8(doc->get_page_content(0)).find("Through the registry"),
              std::string::npos);
}

}  // namespace
}  // namespace lexivore::testing
