// The Pandoc converter: where it is, how it is run, and which version it is. Pandoc is an
// outside program that may be missing; every format built on it checks is_pandoc_installed.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/errors.h"

namespace lexivore::pandoc {

// Pandoc ran but ended with a non-zero exit status.
LEXIVORE_DEFINE_ERROR(PandocError, RuntimeError);

// Standalone output, and a run-time block that caps the converter's heap at 112 MB.
inline const std::vector<std::string> DEFAULT_PANDOC_ARGS = {"-s", "+RTS", "-M112m", "-RTS"};
// Given on every run: the input may not pull in other files (\input, includes) or fetch
// anything, so a hostile document cannot bring the user's files into its text.
inline constexpr std::string_view PANDOC_SANDBOX_ARG = "--sandbox";
// A pathological input must not hold the reading thread for ever.
inline constexpr std::chrono::seconds PANDOC_TIMEOUT{300};

// Whether Pandoc formats exist on this platform at all.
bool is_pandoc_supported();
// The folder "pandoc" of the data folder, where a downloaded Pandoc lives.
std::filesystem::path get_pandoc_path();
// The executable: "pandoc" in get_pandoc_path(), else "pandoc" found on PATH; nothing when
// neither exists. Looked up once.
std::optional<std::filesystem::path> get_pandoc_executable();
bool is_pandoc_installed();

// Runs Pandoc with `arguments` (after the sandbox option), `input` on its standard input, and
// returns its standard output. Warnings on standard error are logged, never failures.
// PandocError for a non-zero exit status, TimeoutError after the time-out, OSError when Pandoc
// cannot be started, LookupError when it is not installed.
std::string call_pandoc(const std::vector<std::string>& arguments, std::string_view input = {});

struct ConvertOptions {
    std::optional<std::filesystem::path> input_file;
    std::optional<std::filesystem::path> output_file;
    std::optional<std::string> input_data;
};

// Converts from `from_format` to `to_format`: the converted bytes, or "" when written to
// `output_file`. The input is the file when given, else the data on standard input; ValueError
// "Pandoc: No input file was passed and no input_data provided." with neither.
std::string convert(std::string_view from_format, std::string_view to_format, const ConvertOptions& options);

// The last word of the first line of "--version" ("3.1.11"); nothing when Pandoc is not
// installed or does not answer.
std::optional<std::string> get_version();
// The version in the first line of Pandoc's "--version" output.
std::string parse_version(std::string_view version_output);

#ifdef LEXIVORE_TESTING
// Puts the executable at `executable`, or makes Pandoc absent with nothing, until reset.
void set_pandoc_executable_for_testing(std::optional<std::filesystem::path> executable);
void set_pandoc_timeout_for_testing(std::chrono::milliseconds timeout);
// Back to the real lookup and time-out.
void reset_pandoc_for_testing();
#endif

}  // namespace lexivore::pandoc
