// The Pandoc wrapper and the formats read through it, with Pandoc present, absent or replaced by
// small stand-in scripts; and Word 97 files, which reach the DocBook reader through antiword.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/document/formats/doc.h"
#include "lexivore/document/formats/pandoc_document.h"
#include "lexivore/document/pandoc.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/text.h"
#include "support/log_capture.h"
#include "support/test_env.h"
#include "support/tools.h"

namespace lexivore::document::formats {
namespace {

using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::run_tool;
using lexivore::testing::tool_exists;
using lexivore::testing::write_file;

// The formats are registered again for each Pandoc situation; the other tests expect the
// machine's own.
class Pandoc : public ::testing::Test {
protected:
    void TearDown() override {
        pandoc::reset_pandoc_for_testing();
        register_formats_again();
    }
    // Sets the program first and registers second, so that the registry reflects the new
    // situation. An empty optional stands for a machine without Pandoc, even when one is
    // installed.
    static void with_pandoc(std::optional<std::filesystem::path> executable) {
        pandoc::set_pandoc_executable_for_testing(std::move(executable));
        register_formats_again();
    }
    // Availability is decided when a format is added.
    static void register_formats_again() {
        // Registration starts from an empty registry, otherwise formats added while Pandoc was
        // available would still be offered after it was taken away.
        clear_document_formats_for_testing();
        register_document_formats();
    }
    // Asks the test tools rather than the wrapper under test, so the answer concerns the machine
    // and not the program chosen through with_pandoc.
    static bool have_pandoc() { return tool_exists("pandoc"); }
    // A stand-in Pandoc: a shell script with `body`, its arguments logged one per line.
    std::filesystem::path fake_pandoc(const std::string& body) {
        const auto script = write_file(dir_ / "fake-pandoc", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" +
                                                                 (dir_ / "args.log").string() + "\"\n" + body + "\n");
        ::chmod(script.c_str(), 0755);
        return script;
    }
    std::vector<std::string> logged_args() const {
        std::vector<std::string> lines;
        std::istringstream in(read_file(dir_ / "args.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // GoogleTest builds a new fixture object for each test, so this initializer runs once per
    // test.
    const std::filesystem::path dir_ = make_temp_dir("pandoc");
};

// Reads the first page only; the words a test looks for must therefore stand on page 0.
std::string text_of(BaseDocument& document) { return utils::utf32_to_utf8(document.get_page(0)->get_text()); }

// The title block supplies metadata, and the body has two heading levels, one link and one list.
// The checks below look for these exact phrases, and the hand-written version must carry the same
// ones.
constexpr const char* kSource = R"(---
title: Round Trip
author: Ada Writer
---

# First Chapter

Intro paragraph with a [web link](https://example.com/page).

## Inner Part

- bullet one
- bullet two
)";

// txt2tags has no Pandoc writer: the same content by hand.
constexpr const char* kText2Tags = "Round Trip\nAda Writer\n\n= First Chapter =\n\n"
                                   "Intro paragraph with a [web link https://example.com/page].\n\n"
                                   "== Inner Part ==\n\n- bullet one\n- bullet two\n";

// A round trip: the real Pandoc first writes the source in each format, then the library opens
// that file and has to find the same headings, list and link again.
TEST_F(Pandoc, EveryFormatOpensAsHtmlWithStructureAndLinks) {
    if (!have_pandoc()) GTEST_SKIP() << "pandoc is not installed";
    register_document_formats();
    const auto source = write_file(dir_ / "source.md", kSource);
    struct Case {
        std::string writer;  // Pandoc's writer, or empty for the hand-written file
        std::string file_name;
        std::string format;
    };
    // The extension and the format key are separate things: book.tex must give "latex", and both
    // ls.1 and tool.8 must give "man", because a manual page carries its section number as
    // extension.
    const Case cases[] = {
        {"rtf", "book.rtf", "rtf"},          {"docbook", "book.docbook", "docbook"},
        {"ipynb", "book.ipynb", "ipynb"},    {"latex", "book.tex", "latex"},
        {"man", "ls.1", "man"},              {"man", "tool.8", "man"},
        {"fb2", "book.fb2", "fb2"},          {"", "book.t2t", "t2t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        const auto file = dir_ / c.file_name;
        // The -s option asks for a complete file with header and metadata instead of a fragment. A
        // failed conversion ends the whole test through ASSERT_EQ, since the steps after it would
        // have no file to open.
        if (c.writer.empty()) write_file(file, kText2Tags);
        else ASSERT_EQ(run_tool({"pandoc", "-s", source.string(), "-t", c.writer, "-o", file.string()}), 0);

        const DocumentUri uri = DocumentUri::from_filename(file.string());
        EXPECT_EQ(uri.format, c.format);
        auto document = create_document(uri);
        EXPECT_EQ(document->info().format, c.format);
        EXPECT_TRUE(document->info().has(HTML_CAPABILITIES));
        const std::string text = text_of(*document);
        for (const char* expected : {"First Chapter", "Inner Part", "bullet two"}) {
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
        }
        // Pandoc's style sheet is no part of the text.
        EXPECT_EQ(text.find("line-height"), std::string::npos);

        const auto structure = document->get_page(0)->get_semantic_structure();
        // Cuts the heading texts out of the page by their ranges and collects them from every
        // heading level, so the check does not depend on the level a format gives to "Inner Part".
        // A level without headings has no entry in the map, hence the contains test before at().
        // The ranges are half-open, while substr wants a length: start 10 and stop 20 give 10
        // characters.
        const auto headings = [&] {
            std::vector<std::string> titles;
            for (const auto type : structured_text::HEADING_LEVELS) {
                if (!structure.contains(type)) continue;
                for (const auto& range : structure.at(type)) {
                    titles.push_back(utils::utf32_to_utf8(
                        std::u32string_view(document->get_page(0)->get_text()).substr(range.start, range.stop - range.start)));
                }
            }
            return titles;
        }();
        EXPECT_NE(std::find(headings.begin(), headings.end(), "Inner Part"), headings.end()) << ::testing::PrintToString(headings);
        // Manual pages have no links; the other formats keep the web link.
        if (c.format != "man") {
            // Link targets belong to the HTML base class, so the cast also proves that the format
            // is read as HTML. It has to succeed before the pointer is used. The second member of
            // each entry is the address.
            auto* html = dynamic_cast<BaseHtmlDocument*>(document.get());
            ASSERT_NE(html, nullptr);
            const auto& links = html->link_targets();
            EXPECT_TRUE(std::any_of(links.begin(), links.end(),
                                    [](const auto& link) { return link.second == "https://example.com/page"; }));
        }
    }
}

// FB2 is the special case here: it has two readers, so its extension stays supported without
// Pandoc and only the format key changes, from "fb2" to "fb2fitz". The other formats vanish
// together with Pandoc.
TEST_F(Pandoc, FormatsAreOfferedOnlyWithPandoc) {
    if (!have_pandoc()) GTEST_SKIP() << "pandoc is not installed";
    const std::string tale =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\">"
        "<description><title-info><book-title>Small Tale</book-title><lang>en</lang></title-info></description>"
        "<body><section><title><p>Chapter One</p></title><p>Once upon a time.</p></section></body></FictionBook>";
    const auto fb2 = write_file(dir_ / "tale.fb2", tale);
    // The .fb2 extension is left out because it is offered either way. The .doc extension is in
    // the list because Word 97 files pass through DocBook, which Pandoc has to read.
    const std::vector<std::string> pandoc_only = {".rtf", ".docbook", ".ipynb", ".tex", ".t2t", ".1", ".5", ".8", ".doc"};

    with_pandoc(std::nullopt);
    EXPECT_FALSE(pandoc::is_pandoc_installed());
    EXPECT_EQ(pandoc::get_version(), std::nullopt);
    auto extensions = get_supported_file_extensions();
    for (const auto& extension : pandoc_only) EXPECT_FALSE(extensions.contains(extension)) << extension;
    // These are format keys, not extensions: "fb2" must be gone here although .fb2 files still
    // open, and one "man" key stands for .1, .5 and .8.
    for (const char* key : {"rtf", "docbook", "ipynb", "latex", "t2t", "man", "fb2", "doc"}) {
        EXPECT_EQ(get_document_class_given_format(key), nullptr) << key;
    }
    auto by_mupdf = create_document(DocumentUri::from_filename(fb2.string()));
    EXPECT_EQ(by_mupdf->info().format, "fb2fitz");
    EXPECT_NE(text_of(*by_mupdf).find("Once upon a time."), std::string::npos);

    with_pandoc(tool_exists("pandoc") ? std::optional(testing::find_tool("pandoc")) : std::nullopt);
    extensions = get_supported_file_extensions();
    for (const auto& extension : pandoc_only) EXPECT_TRUE(extensions.contains(extension)) << extension;
    EXPECT_FALSE(extensions.contains(".9"));
    EXPECT_EQ(DocumentUri::get_format_by_filename("notes.9"), std::nullopt);
    EXPECT_EQ(get_document_class_given_format("fb2fitz"), nullptr);
    // The same file as before now goes to the other reader, which also has to deliver the title
    // from the FB2 description.
    auto by_pandoc = create_document(DocumentUri::from_filename(fb2.string()));
    EXPECT_EQ(by_pandoc->info().format, "fb2");
    EXPECT_NE(text_of(*by_pandoc).find("Once upon a time."), std::string::npos);
    EXPECT_EQ(by_pandoc->metadata().title, "Small Tale");
    // Registration follows the display order: the Pandoc formats after the web page, DOC last
    // of the Word formats.
    std::vector<std::string> keys;
    // The position in this list stands for the display order, and the comparisons below check
    // relative order only, so formats may be added in between without breaking them.
    for (const auto& info : document_classes()) keys.push_back(info->format);
    const auto at = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
    EXPECT_LT(at("webpage"), at("rtf"));
    EXPECT_LT(at("rtf"), at("docbook"));
    EXPECT_LT(at("t2t"), at("man"));
    EXPECT_LT(at("docx"), at("doc"));
}

TEST_F(Pandoc, ConvertRunsSandboxedWithTheDefaultArguments) {
    const auto fake = fake_pandoc("echo 'pandoc 3.1.11'\necho '[WARNING] something odd' >&2");
    with_pandoc(fake);
    const auto input = write_file(dir_ / "-tricky.tex", "x");
    EXPECT_EQ(pandoc::convert("latex", "html", {.input_file = input}), "pandoc 3.1.11\n");
    // The whole list is compared because the order matters. +RTS and -RTS enclose options for the
    // Haskell runtime, here a heap limit of 112 MB, and Pandoc's own options can only follow after
    // the closing one. The "--" ends option parsing, so what comes after it is taken as a file
    // even if it begins with a dash.
    EXPECT_EQ(logged_args(), (std::vector<std::string>{"--sandbox", "-s", "+RTS", "-M112m", "-RTS", "-f", "latex", "-t",
                                                        "html", "--", input.string()}));

    const auto output = dir_ / "out.html";
    EXPECT_EQ(pandoc::convert("rtf", "html", {.input_file = input, .output_file = output}), "pandoc 3.1.11\n");
    const auto args = logged_args();
    // The next check steps back four entries from the end, which is undefined on a shorter list.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
              (std::vector<std::string>{"-o", output.string(), "--", input.string()}));

    // Warnings on standard error are no failure; the version is the first line's last word.
    EXPECT_EQ(pandoc::get_version(), "3.1.11");
    // The version call has replaced the log of the conversion. It keeps --sandbox but passes no
    // formats, no heap limit and no file.
    EXPECT_EQ(logged_args(), (std::vector<std::string>{"--sandbox", "--version"}));
    // Neither a file nor data is given, so there is nothing to convert, and this is reported as a
    // wrong call and not as a failure of Pandoc.
    EXPECT_THROW(pandoc::convert("latex", "html", {}), ValueError);
}

TEST_F(Pandoc, InputDataGoesThroughStandardInput) {
    if (!have_pandoc()) GTEST_SKIP() << "pandoc is not installed";
    with_pandoc(testing::find_tool("pandoc"));
    // Without a file on the command line Pandoc reads standard input. The emphasis around "in"
    // proves that the text was parsed as Markdown and not merely passed through.
    const std::string html = pandoc::convert("markdown", "html", {.input_data = std::string("# Piped *in*\n")});
    EXPECT_NE(html.find("<em>in</em>"), std::string::npos) << html;
    const auto output = dir_ / "written.html";
    // Both options together: data comes in by pipe and the result lands in the file, so the file
    // is checked and the return value is ignored.
    pandoc::convert("markdown", "html", {.output_file = output, .input_data = std::string("Written out.\n")});
    EXPECT_NE(read_file(output).find("Written out."), std::string::npos);
    const auto version = pandoc::get_version();
    ASSERT_TRUE(version);
    // The cast is needed because isdigit is undefined for negative values, which a plain char can
    // have.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version->front()))) << *version;
}

TEST_F(Pandoc, LookedForInTheDataFolderThenOnPath) {
    // PATH belongs to the whole process and the fixture does not restore it, so the test keeps a
    // copy. It has to be a string of its own, since the pointer from getenv may become invalid
    // once setenv is called.
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const auto on_path = make_temp_dir("path");
    const auto bundled = pandoc::get_pandoc_path() / "pandoc";
    const auto place = [](const std::filesystem::path& file, mode_t mode) {
        write_file(file, "#!/bin/sh\n");
        ::chmod(file.c_str(), mode);
    };
    // An empty mode means that the file is not created at all, which differs from a file that
    // exists without the right to execute.
    struct Case {
        std::optional<mode_t> bundled_mode, on_path_mode;
        std::optional<std::filesystem::path> expected;
    };
    // The first row has both programs runnable, and the one in the data folder wins. With 0644
    // there, the search moves on to PATH; with 0644 on PATH and nothing bundled, no Pandoc is
    // found.
    const Case cases[] = {
        {0755, 0755, bundled},
        // A file that cannot run is no Pandoc.
        {0644, 0755, on_path / "pandoc"},
        {std::nullopt, 0755, on_path / "pandoc"},
        {std::nullopt, 0644, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    // An empty entry (the current folder) is never searched.
    ::setenv("PATH", (":" + on_path.string()).c_str(), 1);
    for (const Case& c : cases) {
        // Files of the previous row must not remain, or a row with an empty mode would still find
        // them. Removing a file that is not there is no error.
        std::filesystem::remove(bundled);
        std::filesystem::remove(on_path / "pandoc");
        if (c.bundled_mode) place(bundled, *c.bundled_mode);
        if (c.on_path_mode) place(on_path / "pandoc", *c.on_path_mode);
        // Reset once the files are in place, so that no earlier lookup or override can answer for
        // this row.
        pandoc::reset_pandoc_for_testing();
        EXPECT_EQ(pandoc::get_pandoc_executable(), c.expected);
        EXPECT_EQ(pandoc::is_pandoc_installed(), c.expected.has_value());
    }
    ::setenv("PATH", saved_path.c_str(), 1);
    // The data folder is not part of this test's own temporary folder, so the stub is removed by
    // hand; otherwise a later lookup could find it.
    std::filesystem::remove(bundled);
}

// Works on plain strings and starts no program, so it does without the fixture.
TEST(PandocVersion, LastWordOfTheFirstLine) {
    struct Case {
        const char* output;
        const char* version;
    };
    // In the second row two blanks and a Windows line ending follow the number and must be
    // dropped. A line of one word is its own last word, and empty output gives an empty version.
    for (const Case& c : {Case{"pandoc 3.1.11\nFeatures: +server\n", "3.1.11"}, Case{"pandoc.exe 2.19.2  \r\n", "2.19.2"},
                          Case{"3.0", "3.0"}, Case{"", ""}}) {
        EXPECT_EQ(pandoc::parse_version(c.output), c.version) << c.output;
    }
}

TEST_F(Pandoc, AHostileFileCannotPullInOtherFiles) {
    if (!have_pandoc()) GTEST_SKIP() << "pandoc is not installed";
    with_pandoc(testing::find_tool("pandoc"));
    const auto outside = write_file(make_temp_dir("outside") / "secret.tex", "SECRET-CONTENT\n");
    // The include names a file by absolute path in another folder, which is not on Pandoc's
    // command line. In sandbox mode Pandoc's readers may only read files named there, so the
    // include yields no text.
    const auto tex = write_file(dir_ / "hostile.tex", "\\documentclass{article}\n\\begin{document}\nBefore\n\\input{" +
                                                          outside.string() + "}\nAfter\n\\end{document}\n");
    auto document = create_document(DocumentUri("latex", tex.string()));
    const std::string text = text_of(*document);
    // The words on either side of the include show that the document still opens and that only the
    // include is left out.
    EXPECT_NE(text.find("Before"), std::string::npos);
    EXPECT_NE(text.find("After"), std::string::npos);
    EXPECT_EQ(text.find("SECRET-CONTENT"), std::string::npos) << text;
}

// Every way Pandoc fails on a file that is there ends the read with a conversion error that
// carries Pandoc's own, logged.
TEST_F(Pandoc, FailedConversionsFailTheRead) {
    // Builds the document through the factory, which does not read it, so the failure happens in
    // read() inside the try block. An exception of another type is not caught and fails the test.
    // An empty `why` is found in any message, so it asks for the type alone.
    const auto expect_failed_read = [&](const std::string& format, const std::filesystem::path& file,
                                        const std::string& why = "") {
        // Created anew on each call, so messages from an earlier failure cannot satisfy the log
        // checks.
        testing::LogCapture log("document.html");
        auto info = get_document_class_given_format(format);
        ASSERT_NE(info, nullptr) << format;
        auto document = info->factory(DocumentUri(format, file.string()));
        try {
            document->read();
            ADD_FAILURE() << file << " opened";
        } catch (const DocumentConversionError& e) {
            EXPECT_NE(std::string(e.what()).find(why), std::string::npos) << e.what();
        }
        EXPECT_TRUE(log.contains("Failed to retrieve html content.")) << log.text();
        if (!why.empty()) {
            EXPECT_TRUE(log.contains(why)) << log.text();
        }
    };
    const auto tex = write_file(dir_ / "doc.tex", "\\documentclass{article}\\begin{document}x\\end{document}");

    // A program that never ends is stopped at the time-out.
    with_pandoc(fake_pandoc("sleep 30"));
    // With 300 ms against a sleep of 30 seconds the limit is certain to strike, and the test still
    // ends quickly.
    pandoc::set_pandoc_timeout_for_testing(std::chrono::milliseconds(300));
    // Called directly, the wrapper throws its own error type; the helper then checks that the same
    // cause surfaces as a conversion error when a document is read. The cases below follow this
    // pattern.
    EXPECT_THROW(pandoc::convert("latex", "html", {.input_file = tex}), platforms::TimeoutError);
    expect_failed_read("latex", tex);
    // Output that is not UTF-8, a failing run, a program that is not there.
    with_pandoc(fake_pandoc("printf 'caf\\351'"));
    // Octal 351 is the byte 0xE9, an accented e in Latin-1. In UTF-8 it opens a three-byte
    // sequence, and here nothing follows it, so decoding must fail although the program ended
    // normally.
    expect_failed_read("latex", tex);
    with_pandoc(fake_pandoc("echo 'Error at line 1' >&2; exit 64"));
    EXPECT_THROW(pandoc::convert("latex", "html", {.input_file = tex}), pandoc::PandocError);
    expect_failed_read("latex", tex, "Error at line 1");
    // A chosen path counts as Pandoc being present even if nothing is there, so the formats stay
    // registered and the error comes only when the program is started.
    with_pandoc(dir_ / "no-such-pandoc");
    EXPECT_THROW(pandoc::convert("latex", "html", {.input_file = tex}), OSError);
    expect_failed_read("latex", tex);
    // The file itself is missing, or goes before the read: that is no conversion failure.
    EXPECT_THROW(create_document(DocumentUri("latex", (dir_ / "absent.tex").string())), DocumentIOError);
    {
        // The document is built while the file still exists, and the file goes away before read(),
        // so the error must come from the read itself.
        const auto going = write_file(dir_ / "going.tex", "x");
        auto document = get_document_class_given_format("latex")->factory(DocumentUri("latex", going.string()));
        std::filesystem::remove(going);
        EXPECT_THROW(document->read(), DocumentIOError);
    }

    if (!have_pandoc()) return;
    with_pandoc(testing::find_tool("pandoc"));
    // A macro that expands to itself, and FB2 that is no XML.
    expect_failed_read("latex", write_file(dir_ / "loop.tex", "\\def\\a{\\a}\\a\n"));
    // The elements are never closed, so the file is not well-formed XML.
    expect_failed_read("fb2", write_file(dir_ / "broken.fb2", "<FictionBook><body><section><p>open"));
}

TEST_F(Pandoc, Word97FilesOpenThroughAntiwordAndDocBook) {
    // Both programs are needed: antiword turns the Word file into DocBook, and Pandoc turns that
    // into HTML.
    if (!have_pandoc() || !tool_exists("antiword")) GTEST_SKIP() << "pandoc or antiword is not installed";
    register_document_formats();
    // A small Word 97 file, saved once by an office suite and committed.
    const auto original = std::filesystem::path(LEXIVORE_FIXTURES_DIR) / "office" / "word97.doc";
    // The copy has a name unlike the title stored in the file, so the title check at the end
    // cannot be met by the file name.
    const auto doc = dir_ / "Letter.doc";
    std::filesystem::copy_file(original, doc);

    const DocumentUri uri = DocumentUri::from_filename(doc.string());
    EXPECT_EQ(uri.format, "doc");
    auto document = create_document(uri);
    // The address says "doc", but the opened document names DocBook both as its format and in its
    // own address: the Word format is only a step on the way to the DocBook reader.
    EXPECT_EQ(document->info().format, "docbook");
    EXPECT_EQ(document->uri().format, "docbook");
    const std::string text = text_of(*document);
    // The second entry is "Ünïcödé" in UTF-8. The literal is split because a hex escape takes in
    // every hex digit that follows, and the letters c and d would be read as part of it.
    for (const char* expected : {"Old Chapter", "\xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9", "second item", "Paragraph 5"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;
    }
    EXPECT_EQ(document->metadata().title, "Word Ninety Seven");
}

}  // namespace
}  // namespace lexivore::document::formats
