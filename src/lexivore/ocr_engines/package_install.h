// Managed downloads that replace something the program runs or reads: everything is fetched and
// checked into a staging place beside the destination, and only a complete result is renamed into
// place, so that an abort or a failure leaves the old one as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lexivore/ocr_engines/download_progress.h"

namespace lexivore::ocr_engines {

// Bytes of a version file read at most; a longer one is no version.
inline constexpr std::size_t kMaxVersionFileSize = 4096;

// The version file's text: a BOM and the blanks around it removed. ConnectionError when it
// cannot be fetched, ValueError when it is longer than kMaxVersionFileSize.
std::string fetch_version_text(const std::string& url);

// The SHA-256 published beside the package (url + ".sha256", "sha256sum" form).
// ConnectionError when there is none, ValueError when it holds no digest.
std::string fetch_published_sha256(const std::string& url);

// Downloads the ZIP at `url`, checks it against its published SHA-256, extracts it and swaps the
// result in as `destination` (a folder), which then holds `expected_entry`. False when aborted
// (nothing changed). ConnectionError for the transfers, ValueError for a wrong digest or a
// package without the expected entry, ArchiveError and OSError from the extraction.
bool install_package(const std::string& url, const std::filesystem::path& destination,
                     std::string_view expected_entry, DownloadProgress& progress);

// Renames `staged` onto `destination` (file or folder), replacing what is there only once the
// new one is in place.
void swap_into_place(const std::filesystem::path& staged, const std::filesystem::path& destination);

}  // namespace lexivore::ocr_engines
