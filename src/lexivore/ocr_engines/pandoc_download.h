// The managed Pandoc package: its addresses, download, version check and removal. On Linux Pandoc
// comes from Debian and its download is never offered; the functions serve the platforms that
// need them and are exercised against a loopback host in test builds.
#pragma once

#include <string>
#include <string_view>

#include "lexivore/ocr_engines/download_progress.h"

namespace lexivore::ocr_engines {

inline constexpr std::string_view BRANCH = "develop";

// Functions rather than constants: the host may be moved by the cloud-endpoint test hook.
std::string PANDOC_DOWNLOAD_URL();
std::string PANDOC_VERSION_URL();

// Downloads, verifies and extracts the package, then swaps it in as get_pandoc_path(); a
// half-extracted folder never appears there. Tells the user how it went; true on success.
bool download_pandoc(DownloadProgress& progress);
// Whether the published version is newer than the installed Pandoc (release ordering).
// ConnectionError when the version file cannot be fetched.
bool is_new_pandoc_version_available();
// Deletes the Pandoc folder; failures pass to the caller.
void remove_pandoc();

}  // namespace lexivore::ocr_engines
