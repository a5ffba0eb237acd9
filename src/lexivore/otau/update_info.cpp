/*
 * Turns the published JSON into UpdateInfo and decides which record, bundle and addresses apply.
 * Parsing is all or nothing: one bad key or field throws ValueError and no partial result gets
 * out. channel_from_key serves both sides, mapping the document's keys and the running version's
 * key to the same enum.
 */
#include "lexivore/otau/update_info.h"

#include <nlohmann/json.hpp>

#include "lexivore/errors.h"
#include "lexivore/identity.h"
#include "lexivore/test_hooks.h"

namespace lexivore::otau {

std::optional<UpdateChannel> channel_from_key(std::string_view key) {
    if (key.empty()) return UpdateChannel::final;
    if (key == "a") return UpdateChannel::alpha;
    if (key == "b") return UpdateChannel::beta;
    if (key == "rc") return UpdateChannel::rc;
    return std::nullopt;
}

// Any architecture other than "x86" gets the x64 bundle. update_sha1hash must choose by the same
// test, or the digest would belong to the other bundle.
const std::string& VersionInfo::bundle_download_url() const {
    return AppIdentity::arch == "x86" ? x86_download : x64_download;
}

const std::string& VersionInfo::update_sha1hash() const {
    return AppIdentity::arch == "x86" ? x86_sha1hash : x64_sha1hash;
}

std::optional<VersionInfo> UpdateInfo::get_update_info_for_channel(const std::optional<std::string>& channel) const {
    // An absent channel is read as the final release, but an unknown key gives no record rather
    // than falling back to it.
    const auto key = channel_from_key(channel.value_or(""));
    if (!key) return std::nullopt;
    const auto found = channels.find(*key);
    if (found == channels.end()) return std::nullopt;
    return found->second;
}

bool is_allowed_update_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return false;
    const std::string_view scheme = url.substr(0, scheme_end);
    std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    // An "@" would mean that user information stands before the real host, so such an address is
    // refused.
    if (host.empty() || host.find('@') != std::string_view::npos ||
        host.find_first_of(" \t\r\n") != std::string_view::npos) {
        return false;
    }
    if (scheme == "https") return true;
    if (test_hooks::enabled && scheme == "http") {
        // Cuts off the port: "localhost:8080" gives "localhost". A bracketed IPv6 address has
        // colons of its own and is cut after "]". Without a "]", npos + 1 wraps to 0, and the
        // empty name is refused.
        const std::string_view name = host.starts_with('[') ? host.substr(0, host.find(']') + 1)
                                                           : host.substr(0, host.find(':'));
        return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
    }
    return false;
}

namespace {
std::string text_field(const nlohmann::json& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end()) throw ValueError(std::string("Missing field ") + key);
    if (!found->is_string()) throw ValueError(std::string("The field ") + key + " is not text");
    return found->get<std::string>();
}

std::string url_field(const nlohmann::json& record, const char* key) {
    std::string url = text_field(record, key);
    if (!is_allowed_update_url(url)) throw ValueError(std::string("The field ") + key + " is not an https address");
    return url;
}

std::string digest_field(const nlohmann::json& record, const char* key) {
    std::string digest = text_field(record, key);
    // Either letter case passes, since the installer compares digests without regard to case.
    const bool hex = digest.size() == 40 && digest.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!hex) throw ValueError(std::string("The field ") + key + " is not a SHA-1 digest");
    return digest;
}
}  // namespace

UpdateInfo parse_update_info(const nlohmann::json& data) {
    if (!data.is_object()) throw ValueError("The update information is not an object");
    UpdateInfo info;
    for (const auto& [key, record] : data.items()) {
        const auto channel = channel_from_key(key);
        if (!channel) throw ValueError("Unknown release channel '" + key + "'");
        if (!record.is_object()) throw ValueError("The record of channel '" + key + "' is not an object");
        // The values fill VersionInfo by position, so their order must follow the struct's; all
        // are strings, and a swap would still compile.
        VersionInfo version{text_field(record, "version"), url_field(record, "x86_download"),
                            url_field(record, "x64_download"), digest_field(record, "x86_sha1hash"),
                            digest_field(record, "x64_sha1hash")};
        info.channels.emplace(*channel, std::move(version));
    }
    return info;
}

// A check 72001 seconds ago makes a new one due, exactly 72000 doesn't. A last_check later than
// now gives a negative difference, so nothing is due.
bool is_update_check_due(bool auto_check, double now, double last_check) {
    return auto_check && now - last_check > UPDATE_CHECK_INTERVAL;
}

std::string channel_of_version(std::string_view version) {
    // pre_type may be missing or present without a value; both give "".
    const auto parts = get_version_info(version);
    const auto found = parts.find("pre_type");
    return found != parts.end() && found->second ? *found->second : std::string();
}

std::string update_info_url() {
    if (const auto endpoint = test_hooks::cloud_endpoint("otau")) return *endpoint + "/update_info.json";
    return std::string(AppIdentity::update_url);
}

}  // namespace lexivore::otau
