/*
 * Checks the MuPDF-backed XPS, CBZ and FB2 readers, the pixel conversions between MuPDF and
 * ImageIO, and the format registry. The reader tests write a small file into the fixture's temp
 * directory, open it with open_document and compare page counts, text, rendered pixels or metadata
 * with values known from the input. Tests that depend on an installed font or on the mutool
 * program skip themselves when it is absent. The conversion test needs no file and works directly
 * on a MuPDF context.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fitz_fixtures.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/fitz_document.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/utils/text.h"

namespace lexivore::testing {
namespace {

using document::DocumentError;
using document::FitzCBZDocument;
using document::FitzFB2Document;
using document::FitzXpsDocument;
using document::ImageIO;
using utils::utf32_to_utf8;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

class FitzFormats : public ::testing::Test {
protected:
    // gtest builds a new fixture object per test, so make_temp_dir runs again for each one.
    std::filesystem::path dir_ = make_temp_dir("fitz");
};

// A minimal XPS package: one fixed document of one page with one Glyphs run.
std::vector<std::pair<std::string, std::string>> xps_package(const std::string& text) {
    // The sequence, the document and the page must all declare this namespace, so it is spliced
    // into the three parts.
    const std::string ns = "http://schemas.microsoft.com/xps/2005/06";
    // A reader follows the parts as a chain: the relationship names the sequence, which names the
    // document, then the page, then the font. References inside the XML start with a slash, while
    // the zip member names do not. The text is put into an attribute unescaped, so it must hold no
    // quotes, ampersands or angle brackets.
    return {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"fdseq\" "
         "ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
         "<Default Extension=\"fdoc\" "
         "ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
         "<Default Extension=\"fpage\" "
         "ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
         "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/></Types>"},
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"R1\" "
         "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
         "Target=\"/FixedDocSeq.fdseq\"/></Relationships>"},
        {"FixedDocSeq.fdseq", "<FixedDocumentSequence xmlns=\"" + ns +
                                  "\"><DocumentReference Source=\"/Documents/1/FixedDoc.fdoc\"/>"
                                  "</FixedDocumentSequence>"},
        {"Documents/1/FixedDoc.fdoc",
         "<FixedDocument xmlns=\"" + ns +
             "\"><PageContent Source=\"/Documents/1/Pages/1.fpage\"/></FixedDocument>"},
        {"Documents/1/Pages/1.fpage",
         "<FixedPage xmlns=\"" + ns +
             "\" Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">"
             "<Glyphs Fill=\"#FF000000\" FontUri=\"/Resources/DejaVuSans.ttf\" "
             "FontRenderingEmSize=\"16\" "
             "OriginX=\"96\" OriginY=\"96\" UnicodeString=\"" +
             text + "\"/></FixedPage>"},
        {"Resources/DejaVuSans.ttf", read_file(kDejaVu)},
    };
}

TEST_F(FitzFormats, XpsBuiltByHand) {
    // This check has to come before xps_package, which reads the font file into the package.
    if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    const auto path = write_zip(dir_ / "hand.xps", xps_package("Hello from XPS"));
    auto doc = open_document<FitzXpsDocument>(path);
    ASSERT_EQ(doc->page_count(), 1u);
    EXPECT_EQ(structured_text::strip(doc->get_page(0)->get_text()), U"Hello from XPS");
    // At 72 points to 96 units, 816 units are 612 points and 1056 are 792; scale 0.5 halves that
    // to 306 x 396 pixels.
    const ImageIO image = doc->get_page(0)->get_image(0.5);
    // XPS counts 96 units to the inch, MuPDF 72 points: 816 x 1056 units is a Letter page.
    EXPECT_EQ(image.size(), std::make_pair(306, 396));
    // Some ink where the glyphs are, white paper elsewhere.
    const auto dark =
        std::count_if(image.data.begin(), image.data.end(), [](std::uint8_t v) { return v < 128; });
    EXPECT_GT(dark, 0);
    // The run starts 96 units in, about 36 pixels at this scale, so the top left sample is bare
    // paper.
    EXPECT_EQ(image.data[0], 255);
    // The package carries no title, so the name of the file without its extension is expected.
    EXPECT_EQ(doc->metadata().title, "hand");
    EXPECT_TRUE(doc->toc_tree()->children().empty());
}

TEST_F(FitzFormats, CbzOfImages) {
    // Despite its name this image is all zeros, hence black; the copy below is the one that turns
    // red.
    const ImageIO red(std::vector<std::uint8_t>(40 * 30 * 3, 0), 40, 30);
    ImageIO first = red;
    // Samples lie as R, G, B triples, so a step of 3 touches just the red channel.
    for (std::size_t i = 0; i < first.data.size(); i += 3) first.data[i] = 255;
    // Upright and grey, where the first image is wide and red, so that the two pages can't be
    // mistaken for each other.
    const ImageIO second(std::vector<std::uint8_t>(20 * 50 * 3, 200), 20, 50);
    // MuPDF orders the members by name.
    const auto path = write_zip(dir_ / "comic.cbz", {{"p02.png", second.as_bytes("PNG")},
                                                     {"p01.png", first.as_bytes("PNG")}});
    auto doc = open_document<FitzCBZDocument>(path);
    ASSERT_EQ(doc->page_count(), 2u);
    EXPECT_TRUE(structured_text::strip(doc->get_page(0)->get_text()).empty());
    // The cover must come from p01.png, although p02.png was put into the archive first.
    const auto cover = doc->get_cover_image();
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(cover->mode, "RGB");
    // Offset of the centre pixel, worked out from the actual cover size: for 40 x 30 it is (15 *
    // 40 + 20) * 3 = 1860. The centre is away from edges that scaling could blend.
    const std::size_t middle =
        (static_cast<std::size_t>(cover->height / 2) * cover->width + cover->width / 2) * 3;
    EXPECT_EQ(
        std::vector<std::uint8_t>(cover->data.begin() + middle, cover->data.begin() + middle + 3),
        (std::vector<std::uint8_t>{255, 0, 0}));
    const auto page = doc->get_page(1)->get_image(1.0);
    // Only the 20 x 50 image is taller than wide, so this shows that p02.png became the second
    // page.
    EXPECT_LT(page.width, page.height);
}

TEST_F(FitzFormats, CbzConvertedByMutool) {
    if (!tool_exists("mutool")) GTEST_SKIP() << "mutool is not installed";
    PdfSpec spec;
    spec.pages = numbered_pages(3);
    const auto pdf = write_file(dir_ / "source.pdf", make_pdf(spec));
    const auto cbz = dir_ / "converted.cbz";
    // A failed conversion ends the test here, as the steps below need its output file.
    ASSERT_EQ(run_tool({"mutool", "convert", "-o", cbz.string(), pdf.string()}), 0);
    auto doc = open_document<FitzCBZDocument>(cbz);
    EXPECT_EQ(doc->page_count(), 3u);
    EXPECT_GT(doc->get_page(2)->get_image(0.5).width, 0);
}

TEST_F(FitzFormats, Fb2ConstructedDirectly) {
    const std::string book =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<FictionBook "
        "xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\"><description><title-info>"
        "<author><first-name>Anna</first-name><last-name>Writer</last-name></author>"
        "<book-title>Small Tale</book-title><lang>en</lang></title-info></description><body>"
        "<section><title><p>Chapter One</p></title><p>Once upon a time.</p></section>"
        "<section><title><p>Chapter Two</p></title><p>The end.</p></section></body></FictionBook>";
    auto doc = open_document<FitzFB2Document>(write_file(dir_ / "tale.fb2", book));
    // FB2 text is reflowed, so the page count depends on the layout and just a lower bound is
    // checked.
    ASSERT_GE(doc->page_count(), 1u);
    // Text is gathered across pages because a page break may fall anywhere between the two
    // sentences.
    std::string all;
    for (std::size_t i = 0; i < doc->page_count(); ++i)
        all += utf32_to_utf8(doc->get_page(i)->get_text());
    EXPECT_NE(all.find("Once upon a time."), std::string::npos) << all;
    EXPECT_NE(all.find("The end."), std::string::npos) << all;
    EXPECT_EQ(doc->metadata().title, "Small Tale");
    // The class registers under its own key, not plain "fb2".
    EXPECT_EQ(FitzFB2Document::class_info().format, "fb2fitz");
}

TEST(FitzPixmap, ConversionsWithImageIO) {
    // The handle owns the context, so it is declared first and outlives the pixmaps made below.
    document::FitzHandle handle;
    fz_context* ctx = handle.ctx();
    // Converts to a pixmap and back. The pixmap is dropped before the result is used, so the
    // returned image must hold its own samples.
    const auto round_trip = [&](const ImageIO& image) {
        fz_pixmap* pixmap = document::to_fitz_pixmap(ctx, image);
        EXPECT_EQ(fz_pixmap_width(ctx, pixmap), image.width);
        ImageIO back = document::from_fitz_pixmap(ctx, pixmap);
        fz_drop_pixmap(ctx, pixmap);
        return back;
    };
    // Straight alpha survives MuPDF's premultiplied samples where it can be exact.
    const ImageIO rgba({10, 20, 30, 255, 200, 100, 50, 0, 255, 0, 0, 128}, 3, 1, "RGBA");
    // The first pixel is opaque and must come back exactly. The second has alpha 0, which wipes
    // its colour when premultiplied, so just its alpha is checked. The third stores 255 at alpha
    // 128 as about 128 and divides it back, hence the tolerance of 2.
    const ImageIO back = round_trip(rgba);
    EXPECT_EQ(back.mode, "RGBA");
    EXPECT_EQ(std::vector<std::uint8_t>(back.data.begin(), back.data.begin() + 4),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));
    EXPECT_EQ(back.data[7], 0);
    EXPECT_NEAR(back.data[8], 255, 2);
    EXPECT_EQ(back.data[11], 128);
    // Gray becomes RGB; RGB stays itself.
    EXPECT_EQ(round_trip(ImageIO({0, 200}, 2, 1, "L")).data,
              (std::vector<std::uint8_t>{0, 0, 0, 200, 200, 200}));
    // One pixel wide and two high, so a wrong row stride would show in the second row.
    const ImageIO rgb({1, 2, 3, 4, 5, 6}, 1, 2);
    EXPECT_EQ(round_trip(rgb).data, rgb.data);
    EXPECT_EQ(round_trip(rgb).mode, "RGB");
}

TEST_F(FitzFormats, WrongContentIsADocumentError) {
    // The extension picks a plausible reader, but the content can't be opened as a zip.
    const auto bogus = write_file(dir_ / "bogus.xps", "not a zip");
    EXPECT_THROW(open_document<FitzXpsDocument>(bogus), DocumentError);
    EXPECT_THROW(open_document<FitzCBZDocument>(write_file(dir_ / "bogus.cbz", "not a zip")),
                 DocumentError);
}

TEST_F(FitzFormats, RegistryOrder) {
    document::register_document_formats();
    std::vector<std::string> keys;
    for (const auto& info : document::document_classes()) keys.push_back(info->format);
    // A key that isn't found gives keys.size(), which can't be less than another result, so a
    // missing "xps" or "cbz" fails its comparison below.
    const auto at = [&](const std::string& key) {
        return std::find(keys.begin(), keys.end(), key) - keys.begin();
    };
    // Just the relative order is fixed; other formats may stand between these.
    EXPECT_LT(at("xps"), at("cbz"));
    EXPECT_LT(at("cbz"), at("pdf"));
    EXPECT_EQ(document::DocumentUri::get_format_by_filename("book.oxps"), "xps");
    for (const char* key : {"xps", "cbz", "pdf"}) {
        EXPECT_TRUE(document::get_document_class_given_format(key)->has(
            document::FITZ_DOCUMENT_CAPABILITIES))
            << key;
    }
}

}  // namespace
}  // namespace lexivore::testing
