// Extracting archives from outside: confined names, no links, caps on bytes written, and a
// destination that gets the whole result or stays as it was.
#include "lexivore/utils/safe_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"
#include "support/tools.h"
#include "unit/documents/archive_fixtures.h"

namespace lexivore::utils {
namespace {

namespace fs = std::filesystem;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;

enum class Packing { tar, tar_gz, tar_bz2, tar_xz, zip };

// Describes one archive entry, by default a regular file. A hard link keeps the regular file type
// and is told apart by the flag alone, as libarchive has no file type for it.
struct Member {
    std::string name;
    std::string bytes;
    unsigned type = AE_IFREG;
    std::string link;  // target of a symbolic link, or of a hard link when `hard`
    bool hard = false;
};

// Written with libarchive's own writer, which stores names exactly as given.
fs::path write_archive(const fs::path& path, const std::vector<Member>& members,
                       Packing packing = Packing::tar, const char* password = nullptr) {
    archive* out = archive_write_new();
    // Zip compresses inside its own format, while the tar variants get a compression filter around
    // the whole stream. The password applies to zip only.
    if (packing == Packing::zip) {
        archive_write_set_format_zip(out);
        if (password) {
            archive_write_set_options(out, "zip:encryption=traditional");
            archive_write_set_passphrase(out, password);
        }
    } else {
        // Restricted pax writes plain tar headers unless an entry needs the extended ones.
        archive_write_set_format_pax_restricted(out);
        if (packing == Packing::tar_gz) archive_write_add_filter_gzip(out);
        if (packing == Packing::tar_bz2) archive_write_add_filter_bzip2(out);
        if (packing == Packing::tar_xz) archive_write_add_filter_xz(out);
    }
    EXPECT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK)
        << archive_error_string(out);
    for (const auto& member : members) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_filetype(entry, member.type);
        archive_entry_set_perm(entry, member.type == AE_IFDIR ? 0755 : 0644);
        // The hard flag is tested first because such a member has the type AE_IFREG too and would
        // otherwise be written as a file with a size.
        if (member.hard) {
            archive_entry_set_hardlink(entry, member.link.c_str());
        } else if (member.type == AE_IFLNK) {
            archive_entry_set_symlink(entry, member.link.c_str());
        } else if (member.type == AE_IFREG) {
            // The size must be known before the header goes out, since tar stores it ahead of the
            // data.
            archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size()));
        }
        EXPECT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
        if (!member.bytes.empty())
            archive_write_data(out, member.bytes.data(), member.bytes.size());
        archive_entry_free(entry);
    }
    // Closing writes what is still held back, such as the zip directory and the last compressed
    // block, so the file can be read only after this.
    archive_write_close(out);
    archive_write_free(out);
    return path;
}

// Everything in `folder`, recursively, as relative paths ("dir/" for folders, "@" after links).
std::set<std::string> tree(const fs::path& folder) {
    std::set<std::string> out;
    // The iterator does not follow links to folders, so a linked folder appears as one entry and
    // its content is not listed twice.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        auto name = entry.path().lexically_relative(folder).string();
        // The link test comes first because is_directory follows links and would mark a link to a
        // folder with a slash.
        if (entry.is_symlink())
            name += "@";
        else if (entry.is_directory())
            name += "/";
        out.insert(name);
    }
    return out;
}

// Gives each test its own place, with a destination inside it that does not exist yet. The
// destination is built from place, which therefore has to be declared before it.
class SafeExtract : public ::testing::Test {
  protected:
    // Archives live apart from where they are extracted, so that leftovers show.
    fs::path archives = make_temp_dir("archives");
    fs::path place = make_temp_dir("place");
    fs::path destination = place / "out";

    // Looks at the parent of the destination, so a forgotten staging folder next to it is reported
    // as well as a half-filled destination.
    void expect_nothing_left() {
        for (const auto& left : tree(place)) ADD_FAILURE() << "left behind: " << left;
    }
};

TEST_F(SafeExtract, EveryPackingExtractsFilesAndFolders) {
    const std::vector<Member> members = {{"docs/", "", AE_IFDIR},
                                         {"docs/a.txt", "alpha"},
                                         {"empty/", "", AE_IFDIR},
                                         {"b.bin", std::string(100'000, 'b')}};
    const std::vector<std::pair<Packing, const char*>> packings = {{Packing::tar, "a.tar"},
                                                                   {Packing::tar_gz, "a.tar.gz"},
                                                                   {Packing::tar_bz2, "a.tar.bz2"},
                                                                   {Packing::tar_xz, "a.tar.xz"},
                                                                   {Packing::zip, "a.zip"}};
    for (const auto& [packing, file] : packings) {
        const auto to = place / file;
        const auto result = safe_extract(write_archive(archives / file, members, packing), to);
        // The empty folder must appear too, though no file would cause it to be created.
        EXPECT_EQ(tree(to), (std::set<std::string>{"docs/", "docs/a.txt", "empty/", "b.bin"}))
            << file;
        EXPECT_EQ(read_file(to / "docs" / "a.txt"), "alpha") << file;
        EXPECT_EQ(read_file(to / "b.bin"), std::string(100'000, 'b')) << file;
        // Files are reported relative to the destination and in archive order, as sorting would
        // put b.bin first. Folders are not in the list.
        EXPECT_EQ(result.files, (std::vector<fs::path>{"docs/a.txt", "b.bin"})) << file;
        // The result belongs to its owner alone: the destination ends up as 0700.
        EXPECT_EQ(fs::status(to).permissions() & fs::perms::all, fs::perms::owner_all) << file;
    }
    // Five destinations with four entries each, plus the five folders themselves, make 25.
    EXPECT_EQ(tree(place).size(), 5 * 5u);  // no staging folder beside any of them
}

TEST_F(SafeExtract, HostileNamesAreConfinedToTheDestination) {
    struct Case {
        std::string name;
        std::string lands;
    };
    // Parent steps are dropped, not resolved: a/../../z.txt becomes a/z.txt, where resolving would
    // lose the a. Leading slashes, drive letters and single dots go too, and a backslash separates
    // like a slash, so Windows names are confined on Linux as well.
    const std::vector<Case> cases = {
        {"../x.txt", "x.txt"},      {"/abs/y.txt", "abs/y.txt"}, {"a/../../z.txt", "a/z.txt"},
        {"..\\..\\w.txt", "w.txt"}, {"C:\\v.txt", "v.txt"},      {"./ok/./u.txt", "ok/u.txt"},
    };
    // These two folder names leave nothing once confined. That is accepted for a folder, as it
    // just means the destination itself, while the loop at the end shows that a file is refused.
    std::vector<Member> members{{"./", "", AE_IFDIR}, {"/", "", AE_IFDIR}};
    for (const auto& c : cases) members.push_back({c.name, "text of " + c.name});
    const auto archive = write_archive(archives / "hostile.tar", members);
    std::vector<std::string> stored;
    for (const auto& entry : list_archive(archive, 100)) stored.push_back(entry.name);
    // Guards the test itself: if writing or listing had tidied the names, the extraction below
    // would prove nothing. The offset of 2 skips the two folder members in front.
    for (std::size_t i = 0; i < cases.size(); ++i)
        ASSERT_EQ(stored.at(i + 2), cases[i].name);  // kept as given

    safe_extract(archive, destination);
    std::set<std::string> expected;
    for (const auto& c : cases) {
        EXPECT_EQ(confined_member_path(c.name), fs::path(c.lands)) << c.name;
        EXPECT_EQ(read_file(destination / c.lands), "text of " + c.name) << c.name;
        expected.insert(c.lands);
        // Adds the folders on the way to each file, abs/ for abs/y.txt for instance, since the
        // comparison covers the whole tree and an extra folder would fail it.
        for (auto folder = fs::path(c.lands).parent_path(); !folder.empty();
             folder = folder.parent_path()) {
            expected.insert(folder.string() + "/");
        }
    }
    EXPECT_EQ(tree(destination), expected);
    // The one entry is out itself; a file that followed ../x.txt would have landed beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(place), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(archives.parent_path() / "x.txt"));

    // A file whose name leaves nothing is refused, with nothing left behind.
    for (const char* empty : {"", "..", "/..", "\\", "C:"}) {
        // A good file comes before the bad one, so there may already be output to clear away when
        // the refusal comes.
        const auto bad = write_archive(archives / "empty.tar", {{"fine.txt", "f"}, {empty, "e"}});
        EXPECT_THROW(safe_extract(bad, place / "again"), ArchiveError) << empty;
        // Still one entry, the out folder of the first extraction, so neither again nor a staging
        // folder remains.
        EXPECT_EQ(std::distance(fs::directory_iterator(place), fs::directory_iterator()), 1)
            << empty;
    }
}

TEST_F(SafeExtract, LinksDevicesAndPipesAreSkippedAndNothingIsWrittenThroughThem) {
    // Both links are followed by a file whose path runs through them. If the links were created,
    // the text would end up in /etc or above the destination.
    const auto archive =
        write_archive(archives / "links.tar", {{"link", "", AE_IFLNK, "/etc"},
                                               {"link/passwd", "not through the link"},
                                               {"up", "", AE_IFLNK, "../.."},
                                               {"up/escaped.txt", "not above"},
                                               {"hard", "", AE_IFREG, "../../etc/passwd", true},
                                               {"pipe", "", AE_IFIFO},
                                               {"device", "", AE_IFCHR},
                                               {"plain.txt", "plain"}});
    std::vector<ArchiveEntryKind> kinds;
    for (const auto& entry : list_archive(archive, 100)) kinds.push_back(entry.kind);
    using K = ArchiveEntryKind;
    // The hard link is listed as other although its stored type is a regular file, so the kind
    // cannot be taken from the type alone.
    EXPECT_EQ(kinds, (std::vector<K>{K::other, K::file, K::other, K::file, K::other, K::other,
                                     K::other, K::file}));

    const auto result = safe_extract(archive, destination);
    EXPECT_EQ(result.skipped, (std::vector<std::string>{"link", "up", "hard", "pipe", "device"}));
    // As link and up were skipped, the files after them create ordinary folders of those names and
    // stay inside the destination.
    EXPECT_EQ(tree(destination), (std::set<std::string>{"link/", "link/passwd", "up/",
                                                        "up/escaped.txt", "plain.txt"}));
    EXPECT_EQ(read_file(destination / "link" / "passwd"), "not through the link");
    // The target ../.. is relative to out, so it means the parent of place; this is where the file
    // would be if the link had been followed.
    EXPECT_FALSE(fs::exists(place.parent_path() / "escaped.txt"));
}

TEST_F(SafeExtract, CapsCountTheBytesWrittenAndLeaveNothingBehind) {
    const std::string zeros(3 << 20, '\0');
    const auto bomb = write_archive(archives / "bomb.zip", {{"bomb.bin", zeros}}, Packing::zip);
    // Makes sure that the 3 MiB of zeros really shrank, since the archive has to look harmless by
    // its own size for the caps to matter.
    ASSERT_LT(fs::file_size(bomb), 64u << 10);
    const auto pair = write_archive(archives / "pair.tar",
                                    {{"a", std::string(600, 'a')}, {"b", std::string(600, 'b')}});
    std::vector<Member> five;
    for (int i = 0; i < 5; ++i) five.push_back({"m" + std::to_string(i), "x"});
    const auto many = write_archive(archives / "many.zip", five, Packing::zip);

    struct Case {
        const char* what;
        fs::path archive;
        ExtractLimits limits;
    };
    // The limits are entry count, bytes per member, bytes in total and ratio, where 0 sets no
    // ratio cap. In the total row both members of 600 bytes pass the cap of 1000, but their sum of
    // 1200 does not. The ratio row has byte caps of 1 GiB, far above 3 MiB, so the ratio alone can
    // refuse it.
    const std::vector<Case> cases = {
        {"member", bomb, {10, 1 << 20, 1ull << 30, 0}},
        {"total", pair, {10, 1000, 1000, 0}},
        {"ratio", bomb, {10, 1ull << 30, 1ull << 30, 100}},
        {"entries", many, {4, 1 << 20, 1 << 20, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(safe_extract(c.archive, destination, c.limits), ArchiveError) << c.what;
        // The rows share one destination, so anything left by one of them would also disturb the
        // next.
        expect_nothing_left();
    }
    // Just within each cap.
    EXPECT_NO_THROW(safe_extract(bomb, place / "1", {10, 3 << 20, 3 << 20, 0}));
    // The caps are inclusive: 600 bytes per member and 1200 in total are exactly what this archive
    // holds, as five entries of one byte each are in the next line.
    EXPECT_NO_THROW(safe_extract(pair, place / "2", {10, 600, 1200, 0}));
    EXPECT_NO_THROW(safe_extract(many, place / "3", {5, 1, 5, 0}));
}

TEST_F(SafeExtract, AHeaderThatUnderstatesTheSizeGainsNothing) {
    // Python's zipfile builds the archive, because the script then has to change the finished
    // headers by hand.
    if (!lexivore::testing::tool_exists("python3")) GTEST_SKIP() << "python3 is not installed";
    // A deflated member of 3 MiB whose local and central headers both claim 10 bytes.
    const auto liar = archives / "liar.zip";
    // The local header of the only member starts at byte 0, so its size field is at 22; in the
    // central header, found by its signature, it is at 24. The raw string passes the backslashes
    // of that signature to Python unchanged.
    const std::string script = R"(
import struct, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("liar.bin", bytes(3 << 20))
data = bytearray(open(sys.argv[1], "rb").read())
struct.pack_into("<I", data, 22, 10)
central = data.rfind(b"PK\x01\x02")
struct.pack_into("<I", data, central + 24, 10)
open(sys.argv[1], "wb").write(data)
)";
    ASSERT_EQ(lexivore::testing::run_tool({"python3", "-c", script, liar.string()}), 0);
    // Confirms that the false size is what a reader sees. A check of the claimed 10 bytes against
    // the 1 MiB cap would let the member through.
    ASSERT_EQ(list_archive(liar, 10).at(0).size, 10u);

    // libarchive inflates past the claim: the cap on bytes written stops it.
    try {
        safe_extract(liar, destination, {10, 1 << 20, 1ull << 30, 0});
        ADD_FAILURE() << "no error";
    } catch (const ArchiveError& e) {
        // A damaged archive raises ArchiveError as well, so the text is needed to tell that the
        // cap was the cause.
        EXPECT_NE(std::string(e.what()).find("inflates past"), std::string::npos) << e.what();
    }
    expect_nothing_left();
}

TEST_F(SafeExtract, AFailingDiskLeavesNothingBehind) {
    // The small member fits below the limit and the second, of 2 MiB, does not, so the failure
    // comes when one file may already be complete.
    const auto archive = write_archive(
        archives / "big.tar.gz", {{"first.txt", "small"}, {"big.bin", std::string(2 << 20, 'z')}},
        Packing::tar_gz);
    // A file size limit makes writes past 256 KiB fail as on a full disk (EFBIG, not a signal).
    struct FileSizeLimit {
        rlimit saved{};
        // The signal is ignored before the constructor lowers the limit. By default SIGXFSZ would
        // end the test program at the first write that is too large.
        void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        FileSizeLimit() {
            getrlimit(RLIMIT_FSIZE, &saved);
            // Only the soft limit is lowered. The hard limit keeps its value, so the destructor
            // can raise the soft one again without special rights.
            rlimit small = saved;
            small.rlim_cur = 256 << 10;
            setrlimit(RLIMIT_FSIZE, &small);
        }
        ~FileSizeLimit() {
            // The limit goes back first and the signal handler after it, so at no moment is the
            // low limit in force with the signal active.
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, handler);
        }
    };
    {
        // The block keeps the limit to the extraction, so later writes of the test program are not
        // cut off.
        FileSizeLimit limit;
        try {
            safe_extract(archive, destination);
            ADD_FAILURE() << "no error";
        } catch (const OSError& e) {
            // The system's error number has to survive the clean-up that follows the failed write.
            EXPECT_EQ(e.error_number(), EFBIG) << e.what();
        }
    }
    expect_nothing_left();
}

TEST_F(SafeExtract, AnExistingDestinationIsUntouchedUnlessEmpty) {
    // The names differ on purpose: new.txt would not overwrite old.txt, yet the extraction is
    // refused, so results are not merged into a filled folder.
    const auto archive = write_archive(archives / "a.tar", {{"new.txt", "new"}});
    lexivore::testing::write_file(destination / "old.txt", "old");
    try {
        safe_extract(archive, destination);
        ADD_FAILURE() << "no error";
    } catch (const OSError& e) {
        EXPECT_EQ(e.error_number(), EEXIST);
    }
    EXPECT_EQ(tree(place), (std::set<std::string>{"out/", "out/old.txt"}));

    lexivore::testing::write_file(place / "file", "f");
    fs::create_directory(place / "empty");
    fs::create_symlink(place / "empty", place / "alias");
    EXPECT_THROW(safe_extract(archive, place / "file"), OSError);
    // The alias leads to an empty folder, which would be accepted under its own name, but a link
    // as destination is refused and its target stays empty.
    EXPECT_THROW(safe_extract(archive, place / "alias"), OSError);
    EXPECT_EQ(read_file(place / "file"), "f");
    EXPECT_TRUE(fs::is_empty(place / "empty"));

    // An empty folder is a place prepared for the result.
    safe_extract(archive, place / "empty" / "");  // "empty/" names the folder
    EXPECT_EQ(read_file(place / "empty" / "new.txt"), "new");
    // The link alias is still there and still a link, so the folder was filled under its own name.
    // No staging folder shows up beside it.
    EXPECT_EQ(tree(place), (std::set<std::string>{"out/", "out/old.txt", "file", "alias@", "empty/",
                                                  "empty/new.txt"}));
}

TEST_F(SafeExtract, FilterPasswordAndDamagedArchives) {
    const auto archive =
        write_archive(archives / "two.zip", {{"a.txt", "a"}, {"b/c.txt", "c"}}, Packing::zip);
    ExtractOptions only_b;
    // The filter gets the member's name and returns true for what to extract. rfind with position
    // 0 looks at the start only, which makes it a prefix test.
    only_b.filter = [](std::string_view name) { return name.rfind("b/", 0) == 0; };
    EXPECT_EQ(safe_extract(archive, place / "b", {}, only_b).files,
              std::vector<fs::path>{"b/c.txt"});
    // The member that was filtered out leaves no trace, while the folder needed for the chosen one
    // is created.
    EXPECT_EQ(tree(place / "b"), (std::set<std::string>{"b/", "b/c.txt"}));
    // expect_nothing_left looks at the whole of place, so results of successful extractions have
    // to go before it is used again.
    fs::remove_all(place / "b");

    const auto locked = write_archive(
        archives / "locked.zip", {{"secret.txt", std::string(5000, 's')}}, Packing::zip, "right");
    // The list can be read without a password, so a caller can find out that one is needed before
    // extracting.
    ASSERT_TRUE(list_archive(locked, 10).at(0).is_encrypted);
    // No password and a wrong one give the same exception type, so a caller can ask again in both
    // cases.
    for (const std::optional<std::string>& password :
         {std::optional<std::string>{}, std::optional<std::string>{"wrong"}}) {
        ExtractOptions options;
        options.password = password;
        EXPECT_THROW(safe_extract(locked, destination, {}, options), ArchivePasswordError)
            << password.value_or("none");
        expect_nothing_left();
    }
    ExtractOptions right;
    right.password = "right";
    safe_extract(locked, destination, {}, right);
    EXPECT_EQ(read_file(destination / "secret.txt"), std::string(5000, 's'));
    fs::remove_all(destination);

    const std::string whole = read_file(write_archive(
        archives / "whole.tar.gz", {{"a.txt", std::string(200'000, 'q')}}, Packing::tar_gz));
    // Half of the file is a valid start whose compressed stream breaks off, unlike the junk file,
    // which is no archive from its first byte.
    const auto cut =
        lexivore::testing::write_file(archives / "cut.tar.gz", whole.substr(0, whole.size() / 2));
    const auto junk = lexivore::testing::write_file(archives / "junk.zip", "not an archive at all");
    // A missing archive is reported as ArchiveError too, like a damaged one.
    for (const auto& bad : {cut, junk, archives / "missing.zip"}) {
        EXPECT_THROW(safe_extract(bad, destination), ArchiveError) << bad;
        expect_nothing_left();
    }
}

// RAR encryption cannot be undone here: an encrypted member, or a member list that is itself
// encrypted, is refused as such by every reader of archives, never read as cipher text.
TEST_F(SafeExtract, EncryptedRarIsRefusedAsEncrypted) {
    namespace rar = lexivore::testing::rar;
    // The third field marks a member as encrypted, so the archive mixes one open and one encrypted
    // member.
    const std::vector<rar::Member> members{{"plain.txt", "plain"},
                                           {"secret.txt", std::string(32, 'e'), true}};
    struct Case {
        const char* name;
        std::string bytes;
        bool headers;
    };
    // The first two rows encrypt a member's data and leave the list open. The last two encrypt the
    // headers, so not even the names can be read. Both RAR generations are covered, as their
    // formats differ.
    const std::vector<Case> cases = {
        {"data5.rar", rar::rar5(members), false},
        {"data4.rar", rar::rar4(members), false},
        {"headers5.rar", rar::rar5({}, true), true},
        {"headers4.rar", rar::rar4({{"secret.txt", "e"}}, true), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto archive = lexivore::testing::write_file(archives / c.name, c.bytes);
        ExtractOptions options;
        // A password is given so that the refusal cannot be put down to a missing one.
        options.password = "any";
        // The open member comes first in the data rows, but the refusal still leaves nothing of it
        // behind.
        EXPECT_THROW(safe_extract(archive, destination, {}, options), ArchivePasswordError);
        expect_nothing_left();
        if (c.headers) {
            EXPECT_THROW(list_archive(archive, 10), ArchivePasswordError);
            // With no readable list there are no members to compare or to choose by name.
            continue;
        }
        const auto listed = list_archive(archive, 10);
        ASSERT_EQ(listed.size(), 2u);
        EXPECT_FALSE(listed[0].is_encrypted);
        EXPECT_TRUE(listed[1].is_encrypted);
        // The members that are not encrypted stay readable.
        ExtractOptions plain_only;
        // Leaving the encrypted member out by name is enough to avoid the refusal, so its presence
        // does not block the rest of the archive.
        plain_only.filter = [](std::string_view name) { return name == "plain.txt"; };
        safe_extract(archive, destination, {}, plain_only);
        EXPECT_EQ(read_file(destination / "plain.txt"), "plain");
        // The next row uses the same destination and expects place to be empty after its refusal.
        fs::remove_all(destination);
    }
}

}  // namespace
}  // namespace lexivore::utils
