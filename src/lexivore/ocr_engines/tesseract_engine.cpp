/*
 * Drives the Tesseract program as a child process. check() finds it on the PATH, links its models
 * into the managed folder and stores its path; recognition needs that path and throws without it.
 * run_on_image() is the shared way to feed an image in and get text back, for recognize() and
 * detect_orientation() alike, with a time limit and errors turned into OcrProcessingError. Model
 * paths come from get_language_path(), and both the language list and the runs use the managed
 * folder, so linked and downloaded models count equally.
 */
#include "lexivore/ocr_engines/tesseract_engine.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/text.h"

namespace lexivore::ocr_engines {

namespace fs = std::filesystem;
using i18n::LocaleInfo;

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.tesseract_engine");
    return instance;
}

// Guards `executable`, which check() may replace while another thread starts a run.
std::mutex executable_mutex;
std::optional<fs::path> executable;  // set by check()
// Atomic, so the limit can change without the mutex.
std::atomic<long long> timeout_ms{120'000};

// Quick questions to the program (its version, its models) need no long wait.
constexpr std::chrono::seconds kQueryTimeout{30};

// Returns a copy, so the lock is not held while the program runs.
std::optional<fs::path> current_executable() {
    std::lock_guard lock(executable_mutex);
    return executable;
}

// A precondition rather than a search: check() must have succeeded before.
fs::path require_executable() {
    if (auto exe = current_executable()) return *exe;
    throw RuntimeError("Could not find tesseract executable");
}

// The program's own model folder, from the first line of `tesseract --list-langs`:
// List of available languages in "/usr/share/tesseract-ocr/5/tessdata/" (3):
std::optional<fs::path> installed_model_folder(const fs::path& exe) {
    const auto result = platforms::run_process({exe.string(), "--list-langs"}, {}, kQueryTimeout);
    const std::string& out = result.stdout_bytes;
    // The folder is what stands between the first two quotation marks. Output without them, or a
    // path that is no folder, gives nullopt, and no models are linked.
    const auto open = out.find('"');
    if (open == std::string::npos) return std::nullopt;
    const auto close = out.find('"', open + 1);
    if (close == std::string::npos) return std::nullopt;
    fs::path folder = out.substr(open + 1, close - open - 1);
    if (!fs::is_directory(folder)) return std::nullopt;
    return folder;
}

// Links every installed model into the managed folder, where downloaded models sit beside them;
// links whose package went away are dropped.
void seed_model_folder(const fs::path& exe) {
    const fs::path tessdata = get_tessdata();
    fs::create_directories(tessdata);
    for (const auto& entry : fs::directory_iterator(tessdata)) {
        std::error_code ec;
        // is_symlink() sees the link and exists() follows it, so the pair picks out links whose
        // target is gone. Downloaded models are regular files and stay.
        if (entry.is_symlink(ec) && !fs::exists(entry.path(), ec)) fs::remove(entry.path(), ec);
    }
    // Runs after the clean-up above: a stale link would otherwise hold the name and keep the new
    // link from being made.
    const auto installed = installed_model_folder(exe);
    if (!installed) return;
    for (const auto& entry : fs::directory_iterator(*installed)) {
        if (entry.path().extension() != ".traineddata") continue;
        const fs::path target = tessdata / entry.path().filename();
        std::error_code ec;
        // symlink_status does not follow links, so any entry of that name is kept. This is what
        // lets a downloaded model take precedence over the installed one.
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        fs::create_symlink(entry.path(), target, ec);
        // One link that fails costs that model alone; the loop goes on with the others.
        if (ec) logger()->warn("Could not link {}: {}", target.string(), ec.message());
    }
}

platforms::Environment tesseract_environment() {
    auto env = platforms::current_environment();
    // One thread per run: the scan already runs four at once.
    env["OMP_THREAD_LIMIT"] = "1";
    return env;
}

// Runs the program on a PNG of `image` with the given arguments after "stdin stdout".
std::string run_on_image(const document::ImageIO& image, const std::vector<std::string>& args) {
    const fs::path exe = require_executable();
    // The program runs through "nice" at a slightly lower priority. It reads the image from
    // standard input and writes its text to standard output, so no temporary files are needed
    // here.
    std::vector<std::string> argv{"nice",
                                  "-n",
                                  "1",
                                  exe.string(),
                                  "stdin",
                                  "stdout",
                                  "--tessdata-dir",
                                  get_tessdata().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string png = image.as_bytes("PNG");
    platforms::ProcessResult result;
    try {
        // The limit is read here, so a change applies to runs that start later.
        result = platforms::run_process(argv, png, TesseractOcrEngine::timeout(),
                                        tesseract_environment());
    } catch (const platforms::TimeoutError&) {
        throw OcrProcessingError(_("Tesseract did not finish in time."));
    }
    if (result.returncode != 0) {
        std::string reason = result.stderr_bytes;
        // Drops the line ends so the reason fits into the sentence shown to the user.
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
            reason.pop_back();
        logger()->error("Tesseract ended with exit code {}: {}", result.returncode, reason);
        throw OcrProcessingError(i18n::fill_placeholders(
            _("Tesseract could not recognize the image: {reason}"),
            fmt::arg("reason", utils::utf32_to_utf8(utils::utf8_to_utf32(reason)))));
    }
    // Whatever the program wrote, the text we pass on is valid UTF-8.
    return utils::utf32_to_utf8(utils::utf8_to_utf32(result.stdout_bytes));
}

}  // namespace

const TesseractOcrEngine& TesseractOcrEngine::instance() {
    static const TesseractOcrEngine engine;
    return engine;
}

i18n::TranslatableStr TesseractOcrEngine::display_name() const {
    return wxTRANSLATE("Tesseract OCR Engine");
}

// Looks the program up afresh on each call, so an install or removal is noticed while the
// application runs.
bool TesseractOcrEngine::check() const {
    // Debian's program rather than a managed copy.
    const auto exe = utils::find_on_path("tesseract");
    if (!exe) {
        std::lock_guard lock(executable_mutex);
        // Forgets an earlier path, so later runs fail with a clear error instead of starting a
        // program that is gone.
        executable.reset();
        return false;
    }
    try {
        // The models are linked before the path is stored and outside the lock, since this starts
        // a process. A failure is only logged: the engine still counts as available with the
        // models already there.
        seed_model_folder(*exe);
    } catch (const std::exception& error) {
        log_exception(*logger(), "Could not prepare the Tesseract model folder", error);
    }
    std::lock_guard lock(executable_mutex);
    executable = *exe;
    return true;
}

std::vector<LocaleInfo> TesseractOcrEngine::get_recognition_languages() const {
    const fs::path exe = require_executable();
    const auto result = platforms::run_process(
        {exe.string(), "--list-langs", "--tessdata-dir", get_tessdata().string()}, {},
        kQueryTimeout);
    std::vector<LocaleInfo> languages;
    std::size_t start = 0;
    // The first line of the listing is a heading, not a code.
    bool header = true;
    const std::string& out = result.stdout_bytes;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        // The last line may lack a line break; it then reaches to the end of the output.
        if (end == std::string::npos) end = out.size();
        std::string code = out.substr(start, end - start);
        start = end + 1;
        while (!code.empty() && (code.back() == '\r' || code.back() == ' ')) code.pop_back();
        if (header) {
            header = false;
            continue;
        }
        if (code.empty()) continue;
        try {
            languages.push_back(LocaleInfo::from_three_letter_code(code));
        } catch (const ValueError&) {
            // "osd" and codes no language table knows.
        }
    }
    return languages;
}

std::string tesseract_language_string(const std::vector<LocaleInfo>& languages) {
    std::string joined;
    for (const auto& language : languages) {
        // Builds Tesseract's "-l" form, such as "deu+eng". The given locale name is preferred; the
        // language code stands in when it is empty.
        if (!joined.empty()) joined += '+';
        joined += language.given_locale_name().empty() ? language.language()
                                                       : language.given_locale_name();
    }
    return joined;
}

OcrResult TesseractOcrEngine::recognize(const OcrRequest& request) const {
    const std::string languages = tesseract_language_string(request.languages);
    // Tesseract drops a language whose model is missing and reads on with the others.
    std::size_t start = 0;
    // The "<=" lets an empty list through once, as an empty code looked up as ".traineddata". For
    // "deu+eng" (7 characters) the pieces start at 0 and 4; then start becomes 8 and the loop
    // ends.
    while (start <= languages.size()) {
        auto end = languages.find('+', start);
        if (end == std::string::npos) end = languages.size();
        const std::string code = languages.substr(start, end - start);
        std::error_code ec;
        if (!fs::exists(get_language_path(code), ec)) {
            throw OcrProcessingError(i18n::fill_placeholders(
                _("The recognition language {code} is not installed."), fmt::arg("code", code)));
        }
        start = end + 1;
    }
    std::string text = run_on_image(request.image, {"-l", languages});
    return OcrResult{std::move(text), request};
}

int TesseractOcrEngine::detect_orientation(const document::ImageIO& image) {
    // The deskew filter may run in a process whose engine is another one.
    if (!current_executable() && !instance().check()) {
        throw RuntimeError("Could not find tesseract executable");
    }
    // Page segmentation mode 0 detects orientation and script without recognizing text.
    const std::string report = run_on_image(image, {"--psm", "0"});
    const std::string_view key = "Rotate: ";
    const auto at = report.find(key);
    if (at == std::string::npos) {
        throw OcrProcessingError(_("Could not detect the orientation of the page."));
    }
    int turn = 0;
    // Reads the digits after the key: for "Rotate: 90" turn goes from 0 to 9 to 90.
    std::size_t i = at + key.size();
    bool digits = false;
    for (; i < report.size() && report[i] >= '0' && report[i] <= '9'; ++i) {
        turn = turn * 10 + (report[i] - '0');
        digits = true;
        // Stops a long run of digits before the int can overflow: turn is at most 360 before a
        // step, so at most 3609 after it.
        if (turn > 360) break;
    }
    // Tells a missing number from a real "0", which means the page is already upright.
    if (!digits) throw OcrProcessingError(_("Could not detect the orientation of the page."));
    return turn;
}

void TesseractOcrEngine::set_timeout(std::chrono::milliseconds timeout) {
    timeout_ms = timeout.count();
}

std::chrono::milliseconds TesseractOcrEngine::timeout() {
    return std::chrono::milliseconds(timeout_ms.load());
}

fs::path get_tesseract_path() {
    return fs::absolute(data_path() / fmt::format("tesseract_ocr_{}", AppIdentity::arch));
}

// Lies inside the engine's folder, so whatever removes that folder removes the models too.
fs::path get_tessdata() { return get_tesseract_path() / "tessdata"; }

fs::path get_language_path(std::string_view lang_code) {
    return get_tessdata() / (std::string(lang_code) + ".traineddata");
}

std::string parse_tesseract_version(std::string_view output) {
    // Only the first line counts, as in "tesseract 5.3.0"; the lines after it name libraries.
    // Without a line break, substr() takes the whole output.
    const auto line_end = output.find('\n');
    std::string_view line = output.substr(0, line_end);
    const auto space = line.find(' ');
    if (space == std::string_view::npos) throw RuntimeError("Could not find tesseract executable");
    std::string_view version = line.substr(space + 1);
    // Windows builds print "v5.3.0.20221222".
    if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    std::string joined;
    int components = 0;
    std::size_t i = 0;
    // Collects up to four numbers joined by dots and stops at the first other character:
    // "5.3.0-rc1" gives "5.3.0", and "5.3.0.20221222" is kept whole.
    while (i < version.size() && components < 4) {
        std::size_t j = i;
        while (j < version.size() && version[j] >= '0' && version[j] <= '9') ++j;
        // No digit here, as after a double dot: what was collected so far stands.
        if (j == i) break;
        if (!joined.empty()) joined += '.';
        joined += version.substr(i, j - i);
        ++components;
        if (j >= version.size() || version[j] != '.') break;
        i = j + 1;
    }
    if (joined.empty()) throw RuntimeError("Could not find tesseract executable");
    return joined;
}

std::string get_tesseract_version() {
    // check() also stores the path that require_executable() reads below.
    if (!TesseractOcrEngine::instance().check()) {
        throw RuntimeError("Could not find tesseract executable");
    }
    const auto result =
        platforms::run_process({require_executable().string(), "--version"}, {}, kQueryTimeout);
    return parse_tesseract_version(result.stdout_bytes);
}

bool is_tesseract_available() { return TesseractOcrEngine::instance().check(); }

}  // namespace lexivore::ocr_engines
