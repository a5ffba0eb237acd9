// The published update information: per release channel, the current release and its bundles.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lexivore::otau {

enum class UpdateChannel { final, alpha, beta, rc };

// "" final, "a", "b", "rc"; nothing for any other key.
std::optional<UpdateChannel> channel_from_key(std::string_view key);

struct VersionInfo {
    std::string version;
    std::string x86_download;
    std::string x64_download;
    std::string x86_sha1hash;
    std::string x64_sha1hash;

    // The fields of the running architecture.
    const std::string& bundle_download_url() const;
    const std::string& update_sha1hash() const;
};

struct UpdateInfo {
    std::map<UpdateChannel, VersionInfo> channels;
    // The record of the channel key (nothing counts as ""); nothing when absent or unknown.
    std::optional<VersionInfo> get_update_info_for_channel(const std::optional<std::string>& channel) const;
};

// Strict: an object whose keys are channels, each a record with every field, text only, https
// addresses and 40-digit hexadecimal digests. ValueError otherwise.
UpdateInfo parse_update_info(const nlohmann::json& data);

// Seconds between quiet checks at start-up.
inline constexpr double UPDATE_CHECK_INTERVAL = 72000;

// Whether the start-up check is due (`now` and `last_check` in seconds since 1970).
bool is_update_check_due(bool auto_check, double now, double last_check);

// The channel key of `version`: its pre-release type, "" for a final release.
std::string channel_of_version(std::string_view version);

// Where update_info.json is fetched: the identity's address, or in test builds the loopback
// endpoint named "otau".
std::string update_info_url();

// Whether `url` may carry update data: https, or in test builds http on loopback.
bool is_allowed_update_url(std::string_view url);

}  // namespace lexivore::otau
