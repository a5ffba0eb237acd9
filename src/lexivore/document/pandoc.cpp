/*
 * Finds the Pandoc executable, runs it as a child process and turns a failed run into an
 * exception. convert builds an argument list and passes it to call_pandoc, which also serves the
 * version query. A single State, shared by all threads and guarded by its mutex, remembers the
 * lookup, the time-out and the version. The mutex is not recursive and call_pandoc needs it for
 * the executable and the time-out, so it must not be held when calling into either function.
 */
#include "lexivore/document/pandoc.h"

#include <mutex>

#include <fmt/format.h>

#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/text.h"

namespace lexivore::pandoc {

namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("pandoc"); }

std::optional<std::filesystem::path> look_up_executable() {
    if (!is_pandoc_supported()) return std::nullopt;
    const auto bundled = get_pandoc_path() / "pandoc";
    // A bundled file that cannot be executed is passed over, so a copy on PATH still gets its
    // chance.
    if (utils::is_executable_file(bundled)) return bundled;
    return utils::find_on_path("pandoc");
}

struct State {
    std::mutex mutex;
    // Kept apart from the executable so that a failed search is remembered too; a Pandoc installed
    // while the program runs is not noticed by later calls.
    bool looked_up = false;
    std::optional<std::filesystem::path> executable;
    std::chrono::milliseconds timeout = PANDOC_TIMEOUT;
    // Asked once: the executable found at start does not change while the program runs.
    std::optional<std::optional<std::string>> version;
};

State& state() {
    // Built on first use, which the language makes safe when several threads arrive at once.
    static State instance;
    return instance;
}

std::chrono::milliseconds current_timeout() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.timeout;
}

std::string stripped(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

bool is_pandoc_supported() { return true; }

std::filesystem::path get_pandoc_path() { return data_path("pandoc"); }

std::optional<std::filesystem::path> get_pandoc_executable() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.looked_up) {
        s.executable = look_up_executable();
        s.looked_up = true;
    }
    return s.executable;
}

bool is_pandoc_installed() { return get_pandoc_executable().has_value(); }

std::string call_pandoc(const std::vector<std::string>& arguments, std::string_view input) {
    const auto executable = get_pandoc_executable();
    if (!executable) throw LookupError("Pandoc is not installed.");
    std::vector<std::string> argv{executable->string(), std::string(PANDOC_SANDBOX_ARG)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const auto result = platforms::run_process(argv, input, current_timeout());
    if (!result.stderr_bytes.empty()) logger()->debug("Pandoc says: {}", result.stderr_bytes);
    if (result.returncode != 0) {
        // The message carries at most the first 1000 bytes of standard error, so a long complaint
        // does not flood it.
        throw PandocError(fmt::format("Pandoc ended with status {}: {}", result.returncode,
                                      stripped(std::string_view(result.stderr_bytes).substr(0, 1000))));
    }
    return result.stdout_bytes;
}

std::string convert(std::string_view from_format, std::string_view to_format, const ConvertOptions& options) {
    std::vector<std::string> arguments = DEFAULT_PANDOC_ARGS;
    arguments.insert(arguments.end(), {"-f", std::string(from_format), "-t", std::string(to_format)});
    // Has to come before the "--" added below, after which everything counts as a file name.
    if (options.output_file) arguments.insert(arguments.end(), {"-o", options.output_file->string()});
    if (options.input_file) {
        // "--" so that a file named like an option stays a file.
        arguments.insert(arguments.end(), {"--", options.input_file->string()});
        // A given input file wins: input_data is then ignored and standard input stays empty.
        return call_pandoc(arguments);
    }
    // Only absent data is an error; an empty string that was set is converted as an empty
    // document.
    if (!options.input_data) throw ValueError("Pandoc: No input file was passed and no input_data provided.");
    return call_pandoc(arguments, *options.input_data);
}

std::string parse_version(std::string_view version_output) {
    // For "pandoc 3.1.11" followed by further lines, the line break is at 13 and the last blank at
    // 6, so the result is "3.1.11". Without a line break the whole text is taken, and a line of
    // one word is returned as it is.
    const auto first_line = stripped(version_output.substr(0, version_output.find('\n')));
    const auto space = first_line.find_last_of(" \t");
    return stripped(space == std::string::npos ? first_line : first_line.substr(space + 1));
}

namespace {
std::optional<std::string> ask_version() {
    if (!is_pandoc_installed()) return std::nullopt;
    try {
        const std::string version = parse_version(call_pandoc({"--version"}));
        if (version.empty() || !utils::is_valid_utf8(version)) return std::nullopt;
        return version;
    } catch (const std::exception& e) {
        // Time-outs and start failures end here as well, so asking for the version does not throw
        // because Pandoc misbehaves.
        log_exception(*logger(), "Failed to get the version of Pandoc", e);
        return std::nullopt;
    }
}
}  // namespace

std::optional<std::string> get_version() {
    auto& s = state();
    {
        std::lock_guard lock(s.mutex);
        // The outer optional says whether Pandoc was asked, the inner one whether it answered, so
        // a failed query is not repeated.
        if (s.version) return *s.version;
    }
    // Two threads may both get here and each run Pandoc; the later answer is the one kept.
    auto version = ask_version();  // outside the lock: running Pandoc takes it too
    std::lock_guard lock(s.mutex);
    s.version = version;
    return version;
}

#ifdef LEXIVORE_TESTING
void set_pandoc_executable_for_testing(std::optional<std::filesystem::path> executable) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.executable = std::move(executable);
    // Marks the lookup as done, so an empty executable means absent instead of starting the real
    // search. The version is dropped because it belonged to the previous executable.
    s.looked_up = true;
    s.version.reset();
}

void set_pandoc_timeout_for_testing(std::chrono::milliseconds timeout) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.timeout = timeout;
}

void reset_pandoc_for_testing() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.looked_up = false;
    s.executable.reset();
    s.version.reset();
    s.timeout = PANDOC_TIMEOUT;
}
#endif

}  // namespace lexivore::pandoc
