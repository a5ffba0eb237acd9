// The user-visible texts of downloads, with their named placeholders.
#pragma once

#include <string_view>

namespace lexivore::http_tools::messages {

inline constexpr std::string_view kDownloadedOfTotal = "Downloaded {downloaded} MB of {total} MB";
// When the server did not announce the size.
inline constexpr std::string_view kDownloaded = "Downloaded {downloaded} MB";

}  // namespace lexivore::http_tools::messages
