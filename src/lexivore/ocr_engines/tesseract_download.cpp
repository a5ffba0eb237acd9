/*
 * Downloads Tesseract models and the packaged engine. A model has no published digest here, so
 * download_language() tests it by use: try_model() runs the installed program on the staging
 * folder, and only a model that loads is renamed onto its target. The engine package goes through
 * install_package(), whose outcome download_tesseract_engine() turns into a notice and a bool. The
 * remaining functions read the list of codes, build addresses and package names, and compare
 * versions.
 */
#include "lexivore/ocr_engines/tesseract_download.h"

#include <stdlib.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/http_tools/http_resource.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/cloud_endpoints.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/package_install.h"
#include "lexivore/ocr_engines/tesseract_engine.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/release_version.h"

namespace lexivore::ocr_engines {

namespace fs = std::filesystem;

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.tesseract_download");
    return instance;
}

// Applies to each of the two trial runs separately.
constexpr std::chrono::seconds kTrialTimeout{60};

// The code becomes part of an address, a file name and a program argument, so only 1 to 32
// characters from a-z and "_" pass: "chi_sim" does, "../eng" does not.
bool is_tesseract_code(std::string_view code) {
    if (code.empty() || code.size() > 32) return false;
    for (char c : code) {
        if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
    }
    return true;
}

#ifdef _WIN32
constexpr std::string_view kTesseractExecutable = "tesseract.exe";
#else
constexpr std::string_view kTesseractExecutable = "tesseract";
#endif

// Has the program list and load the model in `folder`; OcrProcessingError when it cannot.
void try_model(const fs::path& folder, const std::string& code) {
    // The trial uses the program on the PATH, the same one TesseractOcrEngine::check() picks.
    const auto exe = utils::find_on_path("tesseract");
    if (!exe) throw RuntimeError("Could not find tesseract executable");
    const auto listed = platforms::run_process(
        {exe->string(), "--tessdata-dir", folder.string(), "--list-langs"}, {}, kTrialTimeout);
    // The line breaks on both sides demand a whole line: "chi_sim" is not found in "chi_sim_vert".
    // The header line ahead of the codes supplies the break before the first one.
    if (listed.returncode != 0 ||
        listed.stdout_bytes.find("\n" + code + "\n") == std::string::npos) {
        throw OcrProcessingError("Tesseract does not list the downloaded model " + code);
    }
    // Listing reads only names: one run on a blank page loads the model itself.
    const std::string blank_pgm = "P5\n8 8\n255\n" + std::string(64, '\xff');
    // The input is a binary PGM image of 8 x 8 white pixels: a short header, then 64 bytes of 255,
    // one for each pixel.
    const auto run = platforms::run_process(
        {exe->string(), "stdin", "stdout", "--tessdata-dir", folder.string(), "-l", code},
        blank_pgm, kTrialTimeout);
    if (run.returncode != 0) {
        logger()->error("Tesseract could not load the downloaded model {}: {}", code,
                        run.stderr_bytes);
        throw OcrProcessingError("Tesseract could not load the downloaded model " + code);
    }
}

}  // namespace

const std::vector<std::string>& get_downloadable_languages() {
    // Filled on the first call and kept. If the file cannot be opened, the list stays empty for
    // the life of the process.
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> out;
        std::ifstream file(resources_path() / "Tesseract.languages.txt");
        std::string line;
        while (std::getline(file, line)) {
            // Blanks and the "\r" of Windows line ends are trimmed. For " deu\r", first is 1 and
            // last is 3, so 3 characters are kept; blank lines are skipped.
            const auto first = line.find_first_not_of(" \t\r");
            if (first == std::string::npos) continue;
            const auto last = line.find_last_not_of(" \t\r");
            out.push_back(line.substr(first, last - first + 1));
        }
        return out;
    }();
    return codes;
}

std::string language_model_url(std::string_view lang_code, std::string_view variant) {
    return fmt::format("{}/tesseract-ocr/tessdata_{}/main/{}.traineddata",
                       cloud_endpoints().tesseract_models, variant == "best" ? "best" : "fast",
                       lang_code);
}

bool download_language(std::string_view lang_code, std::string_view variant, const fs::path& target,
                       DownloadProgress& progress) {
    const std::string code(lang_code);
    // Checked before the code is used in any path or address, and before anything is created on
    // disk.
    if (!is_tesseract_code(code)) throw ValueError("Not a Tesseract language code: " + code);
    fs::create_directories(target.parent_path());
    // Staging beside the target keeps both on one file system, which the final rename needs.
    std::string pattern = (target.parent_path() / ".download-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw OSError("Could not create a staging folder", errno);
    const fs::path staging = pattern;
    // Removes the staging folder on each way out: abort, exception or success.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } cleanup{staging};
    // The name matters: Tesseract finds a model as code plus ".traineddata" in the folder it is
    // given, and try_model() passes the staging folder.
    const fs::path staged = staging / (code + ".traineddata");
    {
        auto response = http_tools::HttpResource(language_model_url(code, variant)).download();
        // The action refers to `response`, which lives only in this block; both exits from the
        // transfer clear it first.
        progress.set_abort_action([&response] { response.cancel(); });
        try {
            response.download_to_filesystem(staged,
                                            [&](const http_tools::ResourceDownloadProgress& p) {
                                                progress.update(p.percentage, p.user_message);
                                            });
        } catch (...) {
            progress.set_abort_action({});
            throw;
        }
        progress.set_abort_action({});
        // A cancelled transfer may leave a partial file, so it must not reach the trial below.
        if (response.is_cancelled()) return false;
    }
    try_model(staging, code);
    // If the target is a link to a package's model, the rename replaces the link; the package's
    // own file stays.
    swap_into_place(staged, target);
    return true;
}

bool is_package_provided(std::string_view lang_code) {
    // Looks at the link itself, not at what it points to. A missing model gives false, as does a
    // downloaded one, which is a regular file.
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(get_language_path(lang_code), ec));
}

std::string language_package_name(std::string_view lang_code) {
    std::string name = "tesseract-ocr-";
    // Debian package names cannot contain an underscore.
    for (char c : lang_code) name += c == '_' ? '-' : c;
    return name;
}

std::string tesseract_version_url() {
    return cloud_endpoints().project_files +
           "/emberlynxes/lexivore/develop/packages/tesseract/version";
}

std::string tesseract_package_url() {
    // An architecture other than "x86" gets the x64 package.
    return fmt::format("{}/emberlynxes/lexivore/develop/packages/tesseract/tesseract_{}.zip",
                       cloud_endpoints().project_files, AppIdentity::arch == "x86" ? "x86" : "x64");
}

bool is_new_tesseract_version_available() {
    // The download comes first, so without a connection the installed program is not run at all.
    const std::string upstream = fetch_version_text(tesseract_version_url());
    return utils::is_newer_version(get_tesseract_version(), upstream);
}

bool download_tesseract_engine(DownloadProgress& progress) {
    try {
        // An abort returns false without a notice: the user asked for it.
        if (!install_package(tesseract_package_url(), get_tesseract_path(), kTesseractExecutable,
                             progress))
            return false;
        progress.notify(_("Success"), _("Tesseract engine downloaded successfully"),
                        NoticeIcon::Information);
        return true;
    } catch (const ConnectionError& error) {
        logger()->debug("Failed to download the Tesseract OCR Engine: {}", error.what());
        progress.notify(
            _("Connection Error"),
            _("Could not download Tesseract OCR Engine.\nPlease check your internet and "
              "try again."),
            NoticeIcon::Error);
    } catch (const std::exception& error) {
        log_exception(*logger(), "An error occurred while installing the Tesseract OCr Engine",
                      error);
        progress.notify(_("Error"),
                        _("Could not install the Tesseract OCR engine.\nPlease try again."),
                        NoticeIcon::Warning);
    }
    return false;
}

// Takes the models in its "tessdata" folder along. Links there are deleted as links, so the
// packages' files remain.
void remove_tesseract() { fs::remove_all(get_tesseract_path()); }

}  // namespace lexivore::ocr_engines
