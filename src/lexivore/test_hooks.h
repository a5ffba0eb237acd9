// The LEXIVORE_TEST_* variables through which tests steer the program. Only builds compiled with
// LEXIVORE_TESTING read them; in any other build every accessor answers "not set", so a user's
// program reads none. Nothing else in the program reads these variables itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexivore::test_hooks {

// Whether this build reads the variables at all.
#ifdef LEXIVORE_TESTING
inline constexpr bool enabled = true;
#else
inline constexpr bool enabled = false;
#endif

// The value of the variable `name` (a LEXIVORE_TEST_ name; others are never read); nothing when
// it is unset, empty, or the build has no test hooks.
std::optional<std::string> variable(std::string_view name);

// Whether the variable is set to anything but the empty string.
bool is_set(std::string_view name);

// Appends `line` and a newline to `file`, whole lines even when threads or processes record at
// once (the recorders below write this way).
void record_line(const std::filesystem::path& file, std::string_view line);

// LEXIVORE_TEST_DATA_DIR: the data folder.
std::optional<std::filesystem::path> data_dir();
// LEXIVORE_TEST_RUNTIME_DIR: the runtime folder (runtime_path()).
std::optional<std::filesystem::path> runtime_dir();
// LEXIVORE_TEST_REGISTRY_FILE: the JSON file that keeps the registry stand-in.
std::optional<std::filesystem::path> registry_file();
// LEXIVORE_TEST_CREDENTIAL_FILE: the JSON file that stands in for the credential store.
std::optional<std::filesystem::path> credential_file();

// Recorders: the file that gets one line per event.
// LEXIVORE_TEST_ANNOUNCEMENTS: screen-reader announcements ("speak[ urgent]: <text>",
// "braille: <text>") instead of the screen reader.
std::optional<std::filesystem::path> announcements_file();
// LEXIVORE_TEST_SOUNDS: the file name ("ready.wav") of every sound the program plays, besides
// playing it (also when its file cannot be read).
std::optional<std::filesystem::path> sounds_file();
// LEXIVORE_TEST_SIGNAL_RECORD: the ids of the start-up and shutdown signals, in order.
std::optional<std::filesystem::path> signal_record_file();

// LEXIVORE_TEST_FAKE_ENGINES=<name>[,<name>...]: the engines replaced by fakes, in the order
// given (blanks around names and empty names dropped); empty when unset.
std::vector<std::string> fake_engines();

// LEXIVORE_TEST_CLOUD_ENDPOINT_<NAME>=<base URL>: where the cloud service `name` is reached
// instead of its real address. NAME is `name` in capitals with anything but letters and digits
// as '_' ("open-ai" reads LEXIVORE_TEST_CLOUD_ENDPOINT_OPEN_AI). The URL is returned without
// trailing '/'; ValueError when it is not http(s) on a loopback host (127.0.0.1, localhost, [::1]).
std::optional<std::string> cloud_endpoint(std::string_view name);

// Start-up faults and steps.
// LEXIVORE_TEST_FAIL_AT: the start-up step that fails.
std::optional<std::string> fail_at();
// LEXIVORE_TEST_FAILING_SERVICE: a service that connects receivers and then fails its set-up.
bool failing_service();
// LEXIVORE_TEST_OTAU_SERVICE: the update service, which test builds otherwise leave out (its
// start-up check would reach the real update host).
bool otau_service();
// LEXIVORE_TEST_FIRST_RUN_PROMPT: the file-association prompt of an installed copy's first start,
// which test builds otherwise leave out (its modal dialog would hold every installed-copy run).
bool first_run_prompt();
// LEXIVORE_TEST_FAULTS_WHEN_SHOWN: a toolkit assertion and a throwing event handler once shown.
bool faults_when_shown();
// LEXIVORE_TEST_CLOSE_WHEN_SHOWN: the main window closed as a user would, once shown.
bool close_when_shown();
// LEXIVORE_TEST_RESTART_WHEN_LOADED: once a document is loaded, the program restarts itself;
// the restarted process closes its window instead.
bool restart_when_loaded();
// LEXIVORE_TEST_ANNOUNCE_WHEN_SHOWN: a text announced once the main window is shown.
std::optional<std::string> announce_when_shown();
// LEXIVORE_TEST_ANNOUNCE_REPEAT_MS: the announcement above repeated at that interval; nothing
// when unset or not a positive number.
std::optional<int> announce_repeat_ms();

}  // namespace lexivore::test_hooks
