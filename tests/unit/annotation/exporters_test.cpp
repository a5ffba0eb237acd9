/*
 * Renders a fixed set of three annotations through each exporter in the renderers() table and
 * compares the files with stored golden texts. The render helper picks an exporter by name, writes
 * to a fresh temporary folder and reads the file back, so the tests judge what reached the disk.
 * The other tests cover the table itself, the inlined clipboard script, failed writes, non-ASCII
 * paths and line-break clean-up. Golden files are read from the fixtures folder, and written there
 * when an environment variable asks for it.
 */
#include "lexivore/annotation/exporters/renderers.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "lexivore/errors.h"
#include "support/test_env.h"

namespace lexivore::annotation::exporters {
namespace {

namespace fs = std::filesystem;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::write_file;

const fs::path kGolden = fs::path(LEXIVORE_FIXTURES_DIR) / "annotation";

// The items hold what an exporter can trip over: outer blanks, HTML markup, CRLF and lone CR
// breaks, an empty section title, right-to-left letters, a combining accent and an emoji. A
// changed item changes the golden files too.
std::vector<ExportItem> three_items() {
    return {
        {"Novel", 0, "Chapter 1", "  The rain in Spain  ", {"poetry", "rain"}},
        {"Novel", 1, "Chapter 1", "<b>Tom & 'Jerry'</b>\r\nsecond line\rthird", {}},
        {"Novel", 4, "", "\u05e9\u05dc\u05d5\u05dd and e\u0301 😀", {"x"}},
    };
}

std::string render(const std::string& name, ExportOptions options,
                   const AnnotationFilterCriteria& filter) {
    for (const auto& info : renderers()) {
        if (info.name != name) continue;
        options.output_file = make_temp_dir("export") / ("out" + std::string(info.output_ext));
        auto renderer = info.make(three_items(), options, filter);
        const auto path = renderer->render_to_file();
        std::string text = read_file(path);
        const auto script = HTMLRenderer::clipboard_script();
        // The script is cut down to a short marker, so that the HTML golden files need not change
        // with the bundled library.
        if (const auto at = text.find(script); name == "html" && at != std::string::npos) {
            text.replace(at, script.size(), "/* clipboard.js */");
        }
        return text;
    }
    ADD_FAILURE() << name;
    return {};
}

// LEXIVORE_UPDATE_GOLDEN=1 rewrites the files from the output.
void expect_golden(const std::string& text, const std::string& file) {
    // Writing comes before comparing, so an updating run checks the output against itself and
    // passes.
    if (std::getenv("LEXIVORE_UPDATE_GOLDEN") != nullptr) write_file(kGolden / file, text);
    EXPECT_EQ(text, read_file(kGolden / file)) << file;
}

TEST(Exporters, GoldenFilesWithEveryOptionOnAndOff) {
    AnnotationFilterCriteria one_book;
    one_book.book_id = 7;
    one_book.tag = "poetry";
    one_book.section_title = "Tom & Jerry <1>";
    ExportOptions off;
    off.include_book_title = off.include_section_title = off.include_page_number =
        off.include_tags = false;
    AnnotationFilterCriteria all_books;
    all_books.book_id = std::nullopt;
    for (const auto& info : renderers()) {
        const std::string name(info.name);
        expect_golden(render(name, ExportOptions{}, one_book),
                      name + "_all_on" + std::string(info.output_ext));
        expect_golden(render(name, off, all_books),
                      name + "_all_off" + std::string(info.output_ext));
    }
}

TEST(Exporters, TableAndInlinedScript) {
    std::vector<std::string> names, exts;
    for (const auto& info : renderers()) {
        names.emplace_back(info.name);
        exts.emplace_back(info.output_ext);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"text", "html", "markdown"}));
    EXPECT_EQ(exts, (std::vector<std::string>{".txt", ".html", ".md"}));
    const auto script = HTMLRenderer::clipboard_script();
    EXPECT_NE(script.find("ClipboardJS"), std::string::npos);
    // A closing tag inside the script would end the script element early when inlined in the page.
    EXPECT_EQ(script.find("</script"), std::string::npos);
}

TEST(Exporters, WriteFailuresLeaveNoFileAndNonAsciiPathsWork) {
    const auto dir = make_temp_dir("export");
    AnnotationFilterCriteria filter;
    ExportOptions options;
    options.output_file = dir / "missing" / "notes.txt";
    PlainTextRenderer missing(three_items(), options, filter);
    EXPECT_THROW(missing.render_to_file(), OSError);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    write_file(dir / "plain", "a file, not a folder");
    options.output_file = dir / "plain" / "notes.txt";
    PlainTextRenderer not_a_folder(three_items(), options, filter);
    EXPECT_THROW(not_a_folder.render_to_file(), OSError);
    EXPECT_EQ(read_file(dir / "plain"), "a file, not a folder");

    options.output_file = dir / "Notizen für Été.md";
    write_file(options.output_file, "older");
    MarkdownRenderer accented(three_items(), options, filter);
    EXPECT_EQ(accented.render_to_file(), options.output_file);
    const auto text = read_file(options.output_file);
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), std::string::npos) << "no byte-order mark";
    EXPECT_NE(text.find("## 3"), std::string::npos);
    // The two entries are the plain file and the accented one: the failed writes left nothing, and
    // neither did replacing the older text.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST(Exporters, LineBreaksAreWrittenOncePerBreak) {
    // CRLF and lone CR each become one LF, and the breaks and blanks at both ends go, which leaves
    // four lines.
    EXPECT_EQ(export_text(" a\r\nb\rc\nd\r\n\r\n "), "a\nb\nc\nd");
    const std::string big(1 << 20, 'x');
    EXPECT_EQ(export_text(big).size(), big.size());
}

}  // namespace
}  // namespace lexivore::annotation::exporters
