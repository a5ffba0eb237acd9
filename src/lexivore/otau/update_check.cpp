/*
 * Runs one update check on the calling thread: take the flow guard, fetch and validate the
 * published information, choose the record of the running version's channel and compare versions.
 * Failures and "no update" reach the UI only when verbose, while a newer version is handed on in
 * both cases. The guard is held until the function returns, so it also covers an installation run
 * inside ui.perform_update.
 */
#include "lexivore/otau/update_check.h"

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/http_tools/remote_json_resource.h"
#include "lexivore/logger.h"
#include "lexivore/otau/update_installer.h"
#include "lexivore/utils/release_version.h"

namespace lexivore::otau {
namespace {
auto log() { return get_logger("otau"); }
}  // namespace

CheckOutcome check_for_updates_now(bool verbose, UpdateCheckUi& ui, const std::string& url,
                                   std::string_view current_version, double now) {
    const UpdateFlowGuard guard;
    if (!guard.acquired()) {
        log()->info("An update is already in progress.");
        if (verbose) ui.already_running();
        return CheckOutcome::already_running;
    }
    log()->info("Checking for updates...");
    UpdateInfo info;
    try {
        info = http_tools::RemoteJsonResource<UpdateInfo>(url, {"UpdateInfo", parse_update_info}).get();
    } catch (const ConnectionError& error) {
        log_exception(*log(), "Failed to check for updates", error);
        if (verbose) ui.network_error();
        return CheckOutcome::network_error;
    } catch (const std::exception& error) {
        log_exception(*log(), "Invalid update information", error);
        if (verbose) ui.content_error();
        return CheckOutcome::invalid_content;
    }
    std::string channel;
    // On a ValueError channel stays empty, which selects the final release.
    try {
        channel = channel_of_version(current_version);
    } catch (const ValueError&) {
    }
    const auto record = info.get_update_info_for_channel(channel);
    if (!record || !utils::is_newer_version(current_version, record->version)) {
        log()->info("No new version.");
        // Recorded only when nothing is newer; a failed check or a found update keeps the old time
        // and so doesn't delay the next quiet check.
        if (auto provider = config::conf()) {
            provider->set("general", "last_update_check", now);
            config::save();
        }
        if (verbose) ui.no_update();
        return CheckOutcome::no_update;
    }
    log()->debug("New version found: {}", record->version);
    ui.perform_update(*record);
    return CheckOutcome::update_found;
}

}  // namespace lexivore::otau
