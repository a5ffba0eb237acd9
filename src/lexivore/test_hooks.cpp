/*
 * Reads test settings from environment variables and appends lines to record files for tests to
 * inspect. The settings go through one lookup that finds nothing unless the build defines
 * LEXIVORE_TESTING, so in other builds the accessors report their hooks as absent or off. Typed
 * accessors build on that lookup, turning the raw string into a path, a flag, a list, a number or
 * a checked URL. The environment is read again on each call, so a change made while running takes
 * effect at the next one.
 */
#include "lexivore/test_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>

#include "lexivore/errors.h"

namespace lexivore::test_hooks {

namespace {
constexpr std::string_view prefix = "LEXIVORE_TEST_";

std::optional<std::filesystem::path> path_variable(std::string_view name) {
    if (auto value = variable(name)) return std::filesystem::path(*value);
    return std::nullopt;
}

std::string_view trim(std::string_view text) {
    // The cast matters because isspace is undefined for negative values, which plain char can hold
    // for non-ASCII bytes.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool is_loopback_url(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (!url.starts_with(scheme)) continue;
        const auto rest = url.substr(scheme.size());
        for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
            if (!rest.starts_with(host)) continue;
            const auto after = rest.substr(host.size());
            // "localhost.example.com" or "127.0.0.1.example.com" is no loopback host.
            if (after.empty() || after.front() == ':' || after.front() == '/') return true;
        }
    }
    return false;
}
}  // namespace

std::optional<std::string> variable(std::string_view name) {
#ifdef LEXIVORE_TESTING
    // Names without the test prefix are refused before the environment is touched, so a new hook
    // must carry the prefix to work.
    if (!name.starts_with(prefix)) return std::nullopt;
    // The view need not end in a null character, which getenv requires, hence the temporary
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    // A variable set to the empty string counts as unset. The value is copied because the
    // environment's own storage can change later.
    if (value && *value) return std::string(value);
#else
    (void)name;
#endif
    return std::nullopt;
}

// Presence alone decides: a flag variable set to "0" still counts as on, and turning it off means
// unsetting or emptying it.
bool is_set(std::string_view name) { return variable(name).has_value(); }

void record_line(const std::filesystem::path& file, std::string_view line) {
    // One write(2) on an O_APPEND descriptor: lines from threads and processes never interleave.
    std::string text(line);
    // The newline joins the text before writing so that line and ending go out in the same call.
    text += '\n';
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    // The file is created on first use, readable and writable by its owner only, and later calls
    // add to its end. The descriptor is opened per line and is not inherited by programs started
    // through exec.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw_os_error("Cannot record to " + file.string());
    const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
    // A short write is reported as an error rather than continued, since a second write could land
    // after another process's line.
    if (written != static_cast<ssize_t>(text.size())) {
        throw OSError("Cannot record to " + file.string());
    }
}

std::optional<std::filesystem::path> data_dir() { return path_variable("LEXIVORE_TEST_DATA_DIR"); }
std::optional<std::filesystem::path> runtime_dir() {
    return path_variable("LEXIVORE_TEST_RUNTIME_DIR");
}
std::optional<std::filesystem::path> registry_file() {
    return path_variable("LEXIVORE_TEST_REGISTRY_FILE");
}
std::optional<std::filesystem::path> credential_file() {
    return path_variable("LEXIVORE_TEST_CREDENTIAL_FILE");
}
std::optional<std::filesystem::path> announcements_file() {
    return path_variable("LEXIVORE_TEST_ANNOUNCEMENTS");
}
std::optional<std::filesystem::path> sounds_file() { return path_variable("LEXIVORE_TEST_SOUNDS"); }
std::optional<std::filesystem::path> signal_record_file() {
    return path_variable("LEXIVORE_TEST_SIGNAL_RECORD");
}

// Splits on commas, trims each name and drops blank ones, keeping order and duplicates: "a, ,b"
// gives "a" and "b". An unset variable gives an empty list.
std::vector<std::string> fake_engines() {
    std::vector<std::string> names;
    const auto value = variable("LEXIVORE_TEST_FAKE_ENGINES");
    if (!value) return names;
    std::string_view rest = *value;
    while (true) {
        const auto comma = rest.find(',');
        if (const auto name = trim(rest.substr(0, comma)); !name.empty()) names.emplace_back(name);
        // The last name has no comma after it, so the loop ends here, after that name has been
        // taken.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return names;
}

// Derives the variable name from the service name by upper-casing letters and replacing characters
// other than letters and digits with underscores, so "my-svc" reads
// LEXIVORE_TEST_CLOUD_ENDPOINT_MY_SVC. Names that differ only in case or punctuation therefore
// share a variable. Trailing slashes are removed from the URL so that a caller can append a path
// starting with one.
std::optional<std::string> cloud_endpoint(std::string_view name) {
    std::string key(prefix);
    key += "CLOUD_ENDPOINT_";
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        key += std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_';
    }
    auto url = variable(key);
    if (!url) return std::nullopt;
    // Tests reach nothing but this machine.
    if (!is_loopback_url(*url)) {
        // A rejected URL throws instead of returning nothing, so a mistyped setting is not
        // mistaken for a missing one.
        throw ValueError(key + " is not an http(s) URL on a loopback host: " + *url);
    }
    while (url->ends_with('/')) url->pop_back();
    return url;
}

std::optional<std::string> fail_at() { return variable("LEXIVORE_TEST_FAIL_AT"); }
bool failing_service() { return is_set("LEXIVORE_TEST_FAILING_SERVICE"); }
bool otau_service() { return is_set("LEXIVORE_TEST_OTAU_SERVICE"); }
bool first_run_prompt() { return is_set("LEXIVORE_TEST_FIRST_RUN_PROMPT"); }
bool faults_when_shown() { return is_set("LEXIVORE_TEST_FAULTS_WHEN_SHOWN"); }
bool close_when_shown() { return is_set("LEXIVORE_TEST_CLOSE_WHEN_SHOWN"); }
bool restart_when_loaded() { return is_set("LEXIVORE_TEST_RESTART_WHEN_LOADED"); }
std::optional<std::string> announce_when_shown() {
    return variable("LEXIVORE_TEST_ANNOUNCE_WHEN_SHOWN");
}

std::optional<int> announce_repeat_ms() {
    const auto value = variable("LEXIVORE_TEST_ANNOUNCE_REPEAT_MS");
    if (!value) return std::nullopt;
    int ms = 0;
    const char* last = value->data() + value->size();
    const auto [end, error] = std::from_chars(value->data(), last, ms);
    // The whole value must be a positive number that fits an int: "250" is accepted, while
    // "250ms", "0" and "-5" count as not set.
    if (error != std::errc() || end != last || ms <= 0) return std::nullopt;
    return ms;
}

}  // namespace lexivore::test_hooks
