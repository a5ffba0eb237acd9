// Managed downloads against a loopback host: models tried by Tesseract before they replace the
// old one, packages checked against their published digest and swapped in whole, version files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "fake_cloud.h"
#include "lexivore/document/pandoc.h"
#include "lexivore/errors.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/pandoc_download.h"
#include "lexivore/ocr_engines/tesseract_download.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/hashing.h"
#include "support/test_env.h"

namespace lexivore::ocr_engines {
namespace {

namespace fs = std::filesystem;
using testing::FakeCloud;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

// Runs the download functions against FakeCloud and checks what is left on disk as well as what is
// returned. The table tests share one target across their cases: each case scripts the server,
// runs one download with a new RecordingProgress, then compares the target, the reported outcome
// and any leftover dot entries. Failing cases come before the successful one, since they expect
// the old content to be still in place. FakeCloud has to exist before a download starts, because
// its constructor sets the endpoint variables.
const fs::path kInstalledEnglish = "/usr/share/tesseract-ocr/5/tessdata/eng.traineddata";

// Stands in for the user interface: it stores what the download reports and can cancel it from
// inside a progress update.
struct RecordingProgress : DownloadProgress {
    std::vector<int> percentages;
    std::vector<std::string> notices;
    std::function<void()> abort;
    bool abort_on_first_update = false;
    void update(int percentage, const std::string&) override {
        percentages.push_back(percentage);
        // The abort action runs within the update call, so cancellation arrives while the download
        // is under way. The second test guards against an empty std::function, which would throw
        // when called.
        if (abort_on_first_update && abort) abort();
    }
    void set_abort_action(std::function<void()> a) override { abort = std::move(a); }
    void notify(const std::string& title, const std::string&, NoticeIcon) override {
        notices.push_back(title);
    }
};

// Leftovers of staging beside `folder`.
std::vector<std::string> hidden_entries(const fs::path& folder) {
    std::vector<std::string> out;
    // The iterator leaves out "." and "..", so a folder without dot entries gives an empty list.
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename());
    }
    return out;
}

TEST(TesseractLanguages, DownloadableListNamesKnownLanguagesAndPackages) {
    const auto& codes = get_downloadable_languages();
    ASSERT_GT(codes.size(), 100u);
    EXPECT_NE(std::find(codes.begin(), codes.end(), "chi_sim"), codes.end());
    for (const auto& code : codes) {
        // Each code offered for download must also be one that LocaleInfo can resolve.
        EXPECT_NO_THROW(i18n::LocaleInfo::from_three_letter_code(code)) << code;
    }
    // The underscore of the language code becomes a hyphen in the package name.
    EXPECT_EQ(language_package_name("chi_sim"), "tesseract-ocr-chi-sim");
    // Compares from "/tesseract-ocr" onward, so the host in front does not matter.
    EXPECT_EQ(language_model_url("eng", "best")
                  .substr(language_model_url("eng", "best").find("/tesseract-ocr")),
              "/tesseract-ocr/tessdata_best/main/eng.traineddata");
    // An unknown variant falls back to the fast models.
    EXPECT_NE(language_model_url("eng", "other").find("/tessdata_fast/"), std::string::npos);
}

TEST(TesseractLanguages, AModelReplacesTheOldOneOnlyOnceTesseractReadsIt) {
    if (!fs::exists(kInstalledEnglish) || !utils::find_on_path("tesseract")) GTEST_SKIP();
    FakeCloud cloud;
    // The installed model serves as the download body, so the successful case delivers something
    // Tesseract can really load.
    const std::string model = read_file(kInstalledEnglish);
    const fs::path folder = make_temp_dir("tessdata");
    const fs::path target = write_file(folder / "eng.traineddata", "old model");

    // Each arrange step replaces the answer for the same path. A null error means that no
    // exception is expected, which also holds for the aborted case: it is told apart by a false
    // result.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool abort;
        const char* error;  // nothing: no error
        bool replaced;
    } cases[] = {
        {"not found",
         [&] {
             cloud.answer("/tesseract-ocr/tessdata_fast/main/eng.traineddata", "", 404,
                          "text/plain");
         },
         false, "ConnectionError", false},
        {"not a model",
         [&] {
             // The transfer itself succeeds with status 200, so only the check of the content can
             // reject these 300000 bytes.
             cloud.answer("/tesseract-ocr/tessdata_fast/main/eng.traineddata",
                          std::string(300000, 'x'), 200, "application/octet-stream");
         },
         false, "OcrProcessingError", false},
        {"aborted",
         [&] {
             cloud.answer("/tesseract-ocr/tessdata_fast/main/eng.traineddata", model, 200,
                          "application/octet-stream");
         },
         true, nullptr, false},
        {"complete",
         [&] {
             cloud.answer("/tesseract-ocr/tessdata_fast/main/eng.traineddata", model, 200,
                          "application/octet-stream");
         },
         false, nullptr, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        RecordingProgress progress;
        progress.abort_on_first_update = c.abort;
        std::string error;
        bool done = false;
        try {
            done = download_language("eng", "fast", target, progress);
        } catch (const ConnectionError&) {
            error = "ConnectionError";
        } catch (const OcrProcessingError&) {
            error = "OcrProcessingError";
        }
        EXPECT_EQ(error, c.error ? c.error : "");
        EXPECT_EQ(done, c.replaced);
        // Compares the whole file, so a partly written model would not count as replaced.
        EXPECT_EQ(read_file(target) == model, c.replaced);
        if (!c.replaced) {
            EXPECT_EQ(read_file(target), "old model");
        }
        // Holds after success, failure and abort alike: no staging entry may stay beside the
        // target.
        EXPECT_TRUE(hidden_entries(folder).empty());
        if (c.replaced) {
            EXPECT_FALSE(progress.percentages.empty());
        }
    }
    // A code with a path in it is refused with ValueError. The temporary progress object lives
    // until the end of the full expression, so the reference passed stays valid during the call.
    EXPECT_THROW(download_language("../eng", "fast", folder / "x.traineddata",
                                   *std::make_unique<RecordingProgress>()),
                 ValueError);
}

// Three states are told apart: a regular file is not package-provided, a symbolic link is, and a
// missing model is not.
TEST(TesseractLanguages, PackageProvidedModelsAreLinks) {
    const fs::path tessdata = get_tessdata();
    fs::create_directories(tessdata);
    write_file(tessdata / "zzz.traineddata", "x");
    fs::create_symlink(tessdata / "zzz.traineddata", tessdata / "yyy.traineddata");
    EXPECT_FALSE(is_package_provided("zzz"));
    EXPECT_TRUE(is_package_provided("yyy"));
    EXPECT_FALSE(is_package_provided("nothing"));
    // The folder comes from get_tessdata() and is not made fresh here, so both entries are removed
    // again.
    fs::remove(tessdata / "yyy.traineddata");
    fs::remove(tessdata / "zzz.traineddata");
}

// A ZIP made by Debian's zip from the given members (name to contents) in a fresh folder.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
    const fs::path root = make_temp_dir("zip");
    const fs::path tree = root / "tree";
    std::string args;
    // Names go into the shell command within single quotes, so a member name must not contain one.
    for (const auto& [name, data] : members) {
        write_file(tree / name, data);
        args += " '" + name + "'";
    }
    // zip runs inside the tree so that members are stored under relative names, such as
    // data/readme. The archive is written one level up, outside the tree being packed.
    const std::string command =
        "cd '" + tree.string() + "' && zip -q -X ../package.zip" + args + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return read_file(root / "package.zip");
}

class PandocDownload : public ::testing::Test {
  protected:
    const std::string path = "/emberlynxes/lexivore/develop/packages/pandoc/pandoc_x64.zip";
    // Scripts the package and its digest file together. The digest body has the checksum-tool form
    // of digest, two spaces and file name; without a digest that path answers 404.
    void serve(const std::string& zip, std::optional<std::string> digest) {
        cloud.answer(path, zip, 200, "application/zip");
        if (digest) {
            cloud.answer(path + ".sha256", *digest + "  pandoc_x64.zip\n", 200, "text/plain");
        } else {
            cloud.answer(path + ".sha256", "", 404, "text/plain");
        }
    }
    FakeCloud cloud;
};

TEST_F(PandocDownload, OnlyAVerifiedCompletePackageReplacesTheFolder) {
    const fs::path folder = pandoc::get_pandoc_path();
    write_file(folder / "pandoc", "old");
    const std::string good = make_zip({{"pandoc", "#!/bin/sh\necho new\n"}, {"data/readme", "r"}});
    const std::string without = make_zip({{"other", "x"}});
    // The cases without an executable and without a valid ZIP carry the correct digest of their
    // own bytes, so they pass the digest check and must fail at a later one. Notices differ by
    // cause: a failed request gives "Connection Error", a rejected package "Error".
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* notice;
        bool installed;
    } cases[] = {
        {"no digest", [&] { serve(good, std::nullopt); }, "Connection Error", false},
        {"wrong digest", [&] { serve(good, std::string(64, 'a')); }, "Error", false},
        {"not a digest", [&] { serve(good, "latest"); }, "Error", false},
        {"no executable", [&] { serve(without, utils::sha256_hex(without)); }, "Error", false},
        {"not a zip", [&] { serve("garbage", utils::sha256_hex("garbage")); }, "Error", false},
        {"server error", [&] { cloud.answer(path, "", 500, "text/plain"); }, "Connection Error",
         false},
        {"good", [&] { serve(good, utils::sha256_hex(good)); }, "Success", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        RecordingProgress progress;
        EXPECT_EQ(download_pandoc(progress), c.installed);
        // Exactly one notice is expected per attempt, whether it fails or succeeds.
        EXPECT_EQ(progress.notices, std::vector<std::string>{c.notice});
        EXPECT_EQ(read_file(folder / "pandoc"), c.installed ? "#!/bin/sh\necho new\n" : "old");
        // Looks in the parent, because staging takes place beside the pandoc folder, not in it.
        EXPECT_TRUE(hidden_entries(folder.parent_path()).empty());
    }
    // Relies on the successful case being last: files in subfolders must have been unpacked too.
    EXPECT_EQ(read_file(folder / "data" / "readme"), "r");
    remove_pandoc();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PandocDownload, AnAbortLeavesTheFolderAsItWasWithoutANotice) {
    const fs::path folder = pandoc::get_pandoc_path();
    write_file(folder / "pandoc", "old");
    const std::string big = make_zip({{"pandoc", std::string(3 << 20, 'p')}});
    // The digest is right, so the abort alone can keep this package from being installed.
    serve(big, utils::sha256_hex(big));
    RecordingProgress progress;
    progress.abort_on_first_update = true;
    EXPECT_FALSE(download_pandoc(progress));
    // Unlike a failure, a cancelled download is told only by the false result.
    EXPECT_TRUE(progress.notices.empty());
    EXPECT_EQ(read_file(folder / "pandoc"), "old");
    EXPECT_TRUE(hidden_entries(folder.parent_path()).empty());
    remove_pandoc();
}

TEST(VersionFiles, AreStrippedAndComparedAsReleases) {
    if (!utils::find_on_path("tesseract")) GTEST_SKIP();
    FakeCloud cloud;
    const std::string installed = get_tesseract_version();
    const std::string path = "/emberlynxes/lexivore/develop/packages/tesseract/version";
    // A line end or byte order mark around the installed version must not make it look newer. 0.1
    // is older, and "latest" is no release number, so it counts as not newer. The space before
    // 99.0 also ends the hex escape, which would otherwise take in the digits.
    struct Case {
        std::string body;
        bool newer;
    } cases[] = {
        {installed + "\n", false},
        {installed + "\r\n", false},
        {"\xEF\xBB\xBF" + installed, false},
        {"0.1", false},
        {"latest", false},
        {"\xEF\xBB\xBF 99.0\r\n", true},
    };
    for (const auto& c : cases) {
        cloud.answer(path, c.body, 200, "text/plain");
        EXPECT_EQ(is_new_tesseract_version_available(), c.newer) << c.body;
    }
    // 1048576 nines must be refused with ValueError, not taken for a very high version.
    cloud.answer(path, std::string(1 << 20, '9'), 200, "text/plain");
    EXPECT_THROW(is_new_tesseract_version_available(), ValueError);
    // A server failure throws, so callers can tell it from "no newer version".
    cloud.answer(path, "", 503, "text/plain");
    EXPECT_THROW(is_new_tesseract_version_available(), ConnectionError);
}

}  // namespace
}  // namespace lexivore::ocr_engines
