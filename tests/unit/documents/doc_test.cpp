// Word 97 documents: the antiword conversion step and its cache (the DocBook reader that opens
// the result belongs to the Pandoc formats).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>
#include <string>

#include "lexivore/document/errors.h"
#include "lexivore/document/formats/doc.h"
#include "lexivore/paths.h"
#include "lexivore/utils/hashing.h"
#include "office_fixtures.h"

namespace lexivore::document::formats {
namespace {

namespace office = lexivore::testing::office;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::write_file;

// A stand-in antiword that logs its arguments and the copy's name, and answers with DocBook
// holding the copy's content; `fail` makes it exit as antiword does on a file it rejects.
std::filesystem::path fake_antiword(const std::filesystem::path& dir, bool fail = false) {
    const auto script = write_file(dir / "antiword", "#!/bin/sh\n"
                                                     "echo \"$@\" >> \"" + (dir / "args.log").string() + "\"\n" +
                                                         (fail ? std::string("echo 'not a Word Document.' >&2\nexit 1\n")
                                                               : std::string("printf '<book><para>%s</para></book>' \"$(cat \"$5\")\"\n")));
    ::chmod(script.c_str(), 0755);
    return script;
}

struct AntiwordGuard {
    explicit AntiwordGuard(const std::filesystem::path& program) { Word97Document::set_antiword_program_for_testing(program.string()); }
    ~AntiwordGuard() { Word97Document::set_antiword_program_for_testing(""); }
};

DocumentUri read_redirect(const std::filesystem::path& path) {
    auto document = std::make_shared<Word97Document>(DocumentUri("doc", path.string()));
    try {
        document->read();
    } catch (const ChangeDocument& change) {
        EXPECT_EQ(change.reason(), "Doc converted to docbook");
        return change.new_uri();
    }
    ADD_FAILURE() << "no redirect";
    return {};
}

std::vector<std::string> log_lines(const std::filesystem::path& dir) {
    std::vector<std::string> lines;
    std::istringstream in(std::filesystem::exists(dir / "args.log") ? read_file(dir / "args.log") : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Word97Document, ConvertsACopyOnceAndRedirectsToTheDocBookFile) {
    const auto dir = make_temp_dir("doc");
    AntiwordGuard guard(fake_antiword(dir));
    const auto doc = write_file(dir / "Private Name.doc", "first content");

    const DocumentUri target = read_redirect(doc);
    EXPECT_EQ(target.format, "docbook");
    const std::filesystem::path docbook = target.path;
    EXPECT_EQ(docbook.filename().string(), utils::generate_file_md5(doc) + ".docbook");
    EXPECT_EQ(docbook.parent_path().filename().string(), ".doc_to_docbook");
    EXPECT_EQ(read_file(docbook), "<book><para>first content</para></book>");

    auto lines = log_lines(dir);
    ASSERT_EQ(lines.size(), 1u);
    // -m UTF-8.txt -x db <temporary folder>/document.doc; the folder is gone afterwards.
    const std::string prefix = "-m UTF-8.txt -x db ";
    ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
    const std::filesystem::path copy = lines[0].substr(prefix.size());
    EXPECT_EQ(copy.filename().string(), "document.doc");
    EXPECT_EQ(lines[0].find("Private Name"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(copy.parent_path()));

    // The same content again, even moved elsewhere, is not converted again.
    EXPECT_EQ(read_redirect(write_file(dir / "moved" / "other.doc", "first content")).path, target.path);
    EXPECT_EQ(log_lines(dir).size(), 1u);
    // New content is.
    write_file(doc, "second content");
    EXPECT_NE(read_redirect(doc).path, target.path);
    EXPECT_EQ(log_lines(dir).size(), 2u);
}

TEST(Word97Document, RejectedAndMissingPrograms) {
    const auto dir = make_temp_dir("doc");
    const auto doc = write_file(dir / "bad.doc", "garbage that is no Word file");
    const auto expect_failure = [&](const std::filesystem::path& program) {
        AntiwordGuard guard(program);
        auto document = std::make_shared<Word97Document>(DocumentUri("doc", doc.string()));
        try {
            document->read();
            ADD_FAILURE() << "read succeeded";
        } catch (const DocumentError& e) {
            EXPECT_STREQ(e.what(), "Failed to process document.");
        }
    };
    expect_failure(fake_antiword(dir, true));
    // Debian's antiword, when installed, rejects the file the same way.
    if (office::tool_exists("antiword")) expect_failure("antiword");
    // Nothing was stored for the failed conversions.
    EXPECT_FALSE(std::filesystem::exists(home_data_path(".doc_to_docbook") / (utils::generate_file_md5(doc) + ".docbook")));

    {
        AntiwordGuard guard(dir / "no-such-antiword");
        auto document = std::make_shared<Word97Document>(DocumentUri("doc", doc.string()));
        EXPECT_THROW(document->read(), OSError);
    }
    auto missing = std::make_shared<Word97Document>(DocumentUri("doc", (dir / "absent.doc").string()));
    EXPECT_THROW(missing->read(), DocumentIOError);
}

}  // namespace
}  // namespace lexivore::document::formats
