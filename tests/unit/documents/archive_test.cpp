// Archives holding documents: choosing the member, extracting it safely, passwords, caps and
// the lifetime of the extracted file's folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "archive_fixtures.h"
#include "fitz_fixtures.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/document/formats/archive.h"
#include "support/pdf_builder.h"

namespace lexivore::document::formats {
namespace {

using lexivore::testing::tool_exists;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::run_tool;
using lexivore::testing::write_file;
using lexivore::testing::write_zip;
namespace rar = lexivore::testing::rar;

// Tests compare an extracted file with a second call of this function, so it must give the same
// bytes each time.
std::string one_page_pdf() {
    lexivore::testing::PdfSpec spec;
    spec.pages = lexivore::testing::numbered_pages(1);
    return lexivore::testing::make_pdf(spec);
}

// The view carries what the reader needs beyond the path: the chosen member and the decryption
// key. By default neither is set.
DocumentUri archive_uri(const std::filesystem::path& path, ViewArgs view = {}) {
    return DocumentUri("archive", path.string(), {}, std::move(view));
}

// The redirect of reading the archive; fails the test when there is none.
std::optional<ChangeDocument> redirect_of(const DocumentUri& uri) {
    // This document is gone once the function returns, yet callers read the extracted file
    // afterwards, so the file has to outlive it.
    ArchivedDocument document(uri);
    try {
        document.read();
    } catch (const ChangeDocument& change) {
        return change;
    }
    ADD_FAILURE() << "no redirect";
    return std::nullopt;
}

// Folders extracted members live in that are still on disk.
std::set<std::string> extraction_folders() {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        const auto name = entry.path().filename().string();
        // A position of 0 from rfind with start 0 means that the name begins with the prefix.
        if (name.rfind("lexivore-archive-", 0) == 0) out.insert(name);
    }
    return out;
}

// The limits are static, so a cap lowered in one test would carry over to the next. They are reset
// on both sides of each test, and the test of the default cap depends on that.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        register_document_formats();
        ArchivedDocument::set_limits_for_testing({});
    }
    void TearDown() override { ArchivedDocument::set_limits_for_testing({}); }
};

TEST_F(ArchiveTest, TheOneDocumentOpensAndItsFolderLivesUntilTheDocumentCloses) {
    const auto dir = make_temp_dir("zip");
    // Three entries, one candidate: the folder entry and the unknown extension do not count, and
    // the upper-case extension must still be recognised as PDF.
    const auto zip = write_zip(dir / "books.zip", {{"docs/", ""}, {"docs/Book.PDF", one_page_pdf()}, {"notes.xyz", "x"}});
    const auto before = extraction_folders();

    const auto document = create_document(archive_uri(zip));

    EXPECT_EQ(document->info().format, "pdf");
    const std::filesystem::path extracted = document->uri().path;
    EXPECT_EQ(extracted.filename(), "Book.PDF");
    EXPECT_EQ(extracted.parent_path().filename(), "docs");
    EXPECT_EQ(read_file(extracted), one_page_pdf());
    // The extracted path stops existing at close, so the document points back to the archive as
    // its lasting address and stays out of the recent list.
    EXPECT_EQ(document->uri().fallback_uri(), archive_uri(zip));
    EXPECT_FALSE(document->uri().view_args.should_add_to_recents());
    EXPECT_EQ(extraction_folders().size(), before.size() + 1);

    document->close();
    // Closing must remove the whole extraction folder, not just the file in it, hence the second
    // check on the set of folders.
    EXPECT_FALSE(std::filesystem::exists(extracted));
    EXPECT_EQ(extraction_folders(), before);
}

TEST_F(ArchiveTest, SeveralDocumentsAskWhichAndTheChosenMemberOpens) {
    const auto dir = make_temp_dir("zip");
    const auto zip = write_zip(dir / "two.zip", {{"a.txt", "first"}, {"b.pdf", one_page_pdf()}, {"c.xyz", ""}});
    try {
        ArchivedDocument(archive_uri(zip)).read();
        FAIL() << "no error";
    } catch (const ArchiveContainsMultipleDocuments& e) {
        // The error carries the names to choose from; c.xyz is missing because its format is
        // unknown.
        EXPECT_EQ(e.document_list(), (std::vector<std::string>{"a.txt", "b.pdf"}));
    }
    ViewArgs chosen;
    // The answer to the error is a second attempt on the same archive, with the chosen name in the
    // view.
    chosen.member = "b.pdf";
    const auto document = create_document(archive_uri(zip, chosen));
    EXPECT_EQ(document->info().format, "pdf");
}

TEST_F(ArchiveTest, OnlyRegularFilesOfKnownFormatsCount) {
    if (!tool_exists("zip")) GTEST_SKIP() << "zip is not installed";
    const auto dir = make_temp_dir("zip");
    write_file(dir / "notes.xyz", "x");
    // The link's name ends in .txt, a known format, so only its file type can rule it out.
    std::filesystem::create_symlink("/etc/passwd", dir / "link.txt");
    const auto zip = dir / "links.zip";
    // With -y zip stores the link itself; without it the target's content would be stored as a
    // regular file and the test would prove nothing. -j drops the folder part, so the member is
    // named just link.txt.
    ASSERT_EQ(run_tool({"zip", "-q", "-j", "-y", zip.string(), (dir / "notes.xyz").string(), (dir / "link.txt").string()}), 0);

    EXPECT_THROW(ArchivedDocument(archive_uri(zip)).read(), ArchiveContainsNoDocumentsError);
    ArchivedDocument document(archive_uri(zip));
    const auto folder = make_temp_dir("into");
    // Asking for the member by name does not go through the choice of a document, so extraction
    // must refuse the link itself, and do so before it writes anything.
    EXPECT_THROW(document.extract_member("link.txt", folder), DocumentError);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(ArchiveTest, HostileMemberNamesLandInsideTheFolder) {
    struct Case {
        std::string name;
        std::string inside;
    };
    // Backslashes count as separators, and drive letters, leading slashes, "." and ".." are
    // dropped. Dropped does not mean resolved: "a/./b/../c.txt" gives a/b/c.txt, where resolving
    // the ".." would give a/c.txt.
    const std::vector<Case> cases = {
        {"../../x.txt", "x.txt"},   {"/abs/x.txt", "abs/x.txt"},     {"C:\\x.txt", "x.txt"},
        {"..\\x.txt", "x.txt"},     {"a/./b/../c.txt", "a/b/c.txt"}, {"c:/../../d.txt", "d.txt"},
        {"ok/plain.txt", "ok/plain.txt"},
    };
    const auto dir = make_temp_dir("slip");
    for (const auto& c : cases) {
        EXPECT_EQ(ArchivedDocument::safe_member_path(c.name), std::filesystem::path(c.inside)) << c.name;
        const auto zip = write_zip(dir / "slip.zip", {{c.name, "text of " + c.name}});
        const auto folder = make_temp_dir("into");
        ArchivedDocument document(archive_uri(zip));
        // The member is asked for by its stored name, and the cleaned form decides only where it
        // lands. The rule is thus checked twice, as a plain function above and through a real zip
        // here.
        const auto file = document.extract_member(c.name, folder);
        EXPECT_EQ(file, folder / c.inside) << c.name;
        EXPECT_EQ(read_file(file), "text of " + c.name);
        // Nothing lands beside or above the folder it was extracted into.
        for (const auto& outside : {folder.parent_path(), folder.parent_path().parent_path()}) {
            EXPECT_FALSE(std::filesystem::exists(outside / "x.txt")) << c.name;
            EXPECT_FALSE(std::filesystem::exists(outside / "d.txt")) << c.name;
        }
    }
    // A name made only of ".." has nothing left to keep, and the empty path reports that.
    EXPECT_TRUE(ArchivedDocument::safe_member_path("../..").empty());
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "x.txt"));
}

TEST_F(ArchiveTest, NamesBeyondAsciiOpenWhateverTheLocaleAndOnlyTheMemberLands) {
    // This program runs in the "C" locale, where libarchive cannot convert such names by itself.
    const std::string name = "Bücher/Книга 1.txt";
    const auto dir = make_temp_dir("names");
    const auto zip = write_zip(dir / "names.zip", {{name, "text"}, {"other/ä.xyz", "x"}});
    ArchivedDocument document(archive_uri(zip));
    // The name must come back byte for byte as UTF-8, since extract_member is then given the same
    // string. The second member also has a name beyond ASCII but is left out for its extension.
    EXPECT_EQ(document.archive_namelist(), std::vector<std::string>{name});
    const auto folder = make_temp_dir("into");
    // A file that was there before shows that extraction neither clears the folder nor touches its
    // other content.
    write_file(folder / "kept.txt", "kept");
    EXPECT_EQ(document.extract_member(name, folder), folder / name);
    EXPECT_EQ(read_file(folder / name), "text");
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        found.insert(entry.path().lexically_relative(folder).string());
    }
    // The recursive walk reports folders as entries too, so the member accounts for two of the
    // three: its parent folder and the file.
    EXPECT_EQ(found, (std::set<std::string>{"kept.txt", "Bücher", name}));
}

TEST_F(ArchiveTest, EncryptedZipMemberNeedsItsPassword) {
    if (!tool_exists("zip")) GTEST_SKIP() << "zip is not installed";
    const auto dir = make_temp_dir("crypt");
    write_file(dir / "secret.txt", std::string(5000, 's'));
    const auto zip = dir / "locked.zip";
    ASSERT_EQ(run_tool({"zip", "-q", "-j", "-P", "right", zip.string(), (dir / "secret.txt").string()}), 0);
    const auto before = extraction_folders();

    // A missing and a wrong password end in the same error type, so a caller can ask for a
    // password in both cases.
    for (const std::optional<std::string>& password : {std::optional<std::string>{}, std::optional<std::string>{"wrong"}}) {
        ViewArgs view;
        view.decryption_key = password;
        EXPECT_THROW(ArchivedDocument(archive_uri(zip, view)).read(), DocumentEncryptedError) << password.value_or("none");
    }
    // Failed attempts must leave no extraction folder behind.
    EXPECT_EQ(extraction_folders(), before);

    ViewArgs view;
    view.decryption_key = "right";
    const auto change = redirect_of(archive_uri(zip, view));
    ASSERT_TRUE(change);
    EXPECT_EQ(change->reason(), "Extracted member from the archive");
    EXPECT_EQ(read_file(change->new_uri().path), std::string(5000, 's'));
}

TEST_F(ArchiveTest, CapsOnSizeAndMemberCount) {
    const auto dir = make_temp_dir("caps");
    // At most 100 members and 1 MiB (1 << 20 bytes) of extracted data. The member below inflates
    // to 3 MiB, three times the cap.
    ArchivedDocument::set_limits_for_testing({100, 1 << 20});
    // Highly compressible: small on disk, past the cap once inflated.
    const auto bomb = write_zip(dir / "bomb.zip", {{"bomb.txt", std::string(3 << 20, '\0')}});
    const auto before = extraction_folders();
    EXPECT_THROW(ArchivedDocument(archive_uri(bomb)).read(), DocumentError);
    EXPECT_EQ(extraction_folders(), before);

    std::vector<std::pair<std::string, std::string>> members{{"book.txt", "text"}};
    // With book.txt this makes 1 + 99 = 100 members, exactly the cap, which is still accepted. The
    // next one makes 101 and is refused, although it is no document: the cap counts every member,
    // not just the readable ones.
    for (int i = 1; i < 100; ++i) members.emplace_back("m" + std::to_string(i) + ".xyz", "");
    const auto full = write_zip(dir / "full.zip", members);
    EXPECT_EQ(redirect_of(archive_uri(full))->new_uri().format, "txt");
    members.emplace_back("one_more.xyz", "");
    const auto over = write_zip(dir / "over.zip", members);
    EXPECT_THROW(ArchivedDocument(archive_uri(over)).read(), DocumentError);
}

TEST_F(ArchiveTest, TenThousandMembersAreListedWithinTheDefaultCap) {
    const auto dir = make_temp_dir("many");
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 9999; ++i) members.emplace_back("page" + std::to_string(i) + ".xyz", "");
    // 9999 fillers plus this one make 10000. The only document comes last, so the listing has to
    // get through all of them to find it.
    members.emplace_back("z/book.txt", "text");
    const auto zip = write_zip(dir / "many.zip", members);
    EXPECT_EQ(ArchivedDocument(archive_uri(zip)).archive_namelist(), std::vector<std::string>{"z/book.txt"});
}

TEST_F(ArchiveTest, NestedArchivesOpenThroughEachOther) {
    const auto dir = make_temp_dir("nest");
    const auto inner = write_zip(dir / "inner.zip", {{"book.txt", "deep text"}});
    // An archive inside an archive counts as a document, so opening takes two redirects: outer.zip
    // to the extracted inner.zip, then that to book.txt.
    const auto outer = write_zip(dir / "outer.zip", {{"inner.zip", read_file(inner)}});
    const auto document = create_document(archive_uri(outer));
    EXPECT_EQ(document->info().format, "txt");
    EXPECT_EQ(read_file(document->uri().path), "deep text");
    // The fallback goes back one step, to the extracted inner.zip rather than to outer.zip, so
    // this path lies in the first extraction folder.
    const auto inner_uri = document->uri().fallback_uri();
    ASSERT_TRUE(inner_uri);
    EXPECT_EQ(inner_uri->format, "archive");
    // The outer member's folder stays while the document read through it is open.
    EXPECT_TRUE(std::filesystem::exists(inner_uri->path));
    document->close();
    // Closing the innermost document must release the outer member's folder as well.
    EXPECT_FALSE(std::filesystem::exists(inner_uri->path));
}

TEST_F(ArchiveTest, RarArchivesOfBothVersions) {
    const auto dir = make_temp_dir("rar");
    const std::vector<rar::Member> one{{"docs/book.txt", "rar text"}, {"readme.xyz", "x"}};
    // The same members in both block layouts must give the same result. The upper-case extension
    // checks that the archive type is found whatever the case.
    for (const auto& [name, bytes] : {std::pair{"v5.rar", rar::rar5(one)}, std::pair{"v4.RAR", rar::rar4(one)}}) {
        const auto path = write_file(dir / name, bytes);
        const auto change = redirect_of(archive_uri(path));
        ASSERT_TRUE(change) << name;
        EXPECT_EQ(change->new_uri().format, "txt");
        EXPECT_EQ(read_file(change->new_uri().path), "rar text") << name;
    }
    const auto two = write_file(dir / "two.rar", rar::rar5({{"a.txt", "a"}, {"b.txt", "b"}}));
    EXPECT_THROW(ArchivedDocument(archive_uri(two)).read(), ArchiveContainsMultipleDocuments);
}

// A password is supplied each time and the archive is still refused, with an error of its own
// rather than the one that asks for a password. Two cases flag the member as encrypted, the other
// two the headers, where not even the names can be listed.
TEST_F(ArchiveTest, EncryptedRarIsRefusedWithoutAPasswordPrompt) {
    const auto dir = make_temp_dir("rar");
    const std::vector<std::pair<std::string, std::string>> files = {
        {"data5.rar", rar::rar5({{"book.txt", std::string(32, 'e'), true}})},
        {"data4.rar", rar::rar4({{"book.txt", std::string(32, 'e'), true}})},
        {"headers5.rar", rar::rar5({}, true)},
        {"headers4.rar", rar::rar4({{"book.txt", "e"}}, true)},
    };
    for (const auto& [name, bytes] : files) {
        ViewArgs view;
        view.decryption_key = "any";
        EXPECT_THROW(ArchivedDocument(archive_uri(write_file(dir / name, bytes), view)).read(),
                     EncryptedArchiveNotSupportedError)
            << name;
    }
}

TEST_F(ArchiveTest, UnusableArchives) {
    const auto dir = make_temp_dir("bad");
    // The extension is not one the reader takes, and the message names the full path.
    const auto other = write_file(dir / "book.7z", "7z");
    try {
        ArchivedDocument(archive_uri(other)).read();
        FAIL() << "no error";
    } catch (const DocumentIOError& e) {
        EXPECT_EQ(std::string(e.what()), "Unsupported archive format: " + other.string());
    }
    EXPECT_THROW(ArchivedDocument(archive_uri(dir / "missing.zip")).read(), DocumentIOError);
    // These have a supported extension but unreadable content, so the failure comes from parsing,
    // not from the choice of format.
    for (const char* name : {"broken.zip", "broken.rar"}) {
        EXPECT_THROW(ArchivedDocument(archive_uri(write_file(dir / name, "not an archive"))).read(), DocumentError) << name;
    }
}

}  // namespace
}  // namespace lexivore::document::formats
