/*
 * Downloads an update bundle, checks its digest, unpacks it and hands over to the finisher inside
 * it. perform_update drives the flow; the download goes to a temporary folder, the unpacked files
 * to the data folder, whose path the finisher receives. Nothing is unpacked before the digest
 * matches, and no instance is ended before the finisher has been found. UpdateInstaller doesn't
 * take the UpdateFlowGuard itself, so its caller must hold it.
 */
#include "lexivore/otau/update_installer.h"

#include <atomic>
#include <fstream>

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/http_tools/http_resource.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/utils/hashing.h"
#include "lexivore/utils/safe_extract.h"
#include "lexivore/utils/temporary_folder.h"
#include "lexivore/utils/text.h"

namespace lexivore::otau {
namespace fs = std::filesystem;
namespace {
auto log() { return get_logger("otau.installer"); }

std::atomic<bool> flow_running{false};

// A bundle is the program's files: a few hundred MiB at most.
utils::ExtractLimits bundle_limits() {
    utils::ExtractLimits limits;
    limits.max_entries = 20'000;
    // 512 MiB for one file and, below, 2 GiB for all. The ull suffix matters there: 2 << 30 would
    // overflow a 32-bit int.
    limits.max_member_bytes = 512ull << 20;
    limits.max_total_bytes = 2ull << 30;
    limits.max_ratio = 200;
    return limits;
}
}  // namespace

// exchange sets the flag and returns its old value in one step, so of two threads arriving
// together just one acquires the guard.
UpdateFlowGuard::UpdateFlowGuard() : acquired_(!flow_running.exchange(true)) {}
UpdateFlowGuard::~UpdateFlowGuard() {
    // A refused guard must leave the flag alone, or it would release the flow that holds it.
    if (acquired_) flow_running.store(false);
}

std::vector<std::string> finisher_arguments(pid_t pid, const fs::path& extracted, const fs::path& app_folder,
                                            const fs::path& executable) {
    // The finisher gets these by position, after its own path. app_folder must come without a
    // trailing slash: "/opt/lexivore" gives "/opt", but "/opt/lexivore/" would give
    // "/opt/lexivore".
    return {std::to_string(pid), extracted.string(), app_folder.parent_path().string(), executable.string()};
}

// One decimal each: 34.56 and 120 give "Downloaded 34.6 MB of 120.0 MB" before translation.
std::string download_progress_text(double downloaded_mb, double total_mb) {
    return fmt::format(fmt::runtime(_("Downloaded {downloaded} MB of {total} MB")),
                       fmt::arg("downloaded", fmt::format("{:.1f}", downloaded_mb)),
                       fmt::arg("total", fmt::format("{:.1f}", total_mb)));
}

UpdateInstaller::UpdateInstaller(UpdateInstallerUi& ui, InstallerEnvironment env) : ui_(ui), env_(std::move(env)) {}

fs::path UpdateInstaller::extract_update_bundle(const fs::path& bundle) {
    const fs::path update = env_.data_folder / "update";
    std::error_code ec;
    if (fs::exists(update, ec)) {
        log()->info("Found previous update data. Removing...");
        fs::remove_all(update, ec);
    }
    fs::create_directories(update);
    const fs::path extracted = update / "extracted";
    utils::safe_extract(bundle, extracted, bundle_limits());
    // symlink_status doesn't follow links, so a link in the finisher's place isn't taken for a
    // regular file; a missing finisher fails the same test.
    const auto finisher = fs::symlink_status(extracted / kFinisherName, ec);
    if (!fs::is_regular_file(finisher)) {
        throw ValueError(std::string("The update bundle holds no ") + kFinisherName);
    }
    return extracted;
}

void UpdateInstaller::execute_bootstrap(const fs::path& extracted) {
    log()->info("Executing bootstrap to complete update.");
    const fs::path finisher = extracted.parent_path() / kFinisherName;
    fs::rename(extracted / kFinisherName, finisher);
    // Adds the owner's execute right and keeps the other mode bits, as the file can't be started
    // without it.
    fs::permissions(finisher, fs::perms::owner_exec, fs::perm_options::add);
    std::vector<std::string> argv{finisher.string()};
    for (auto& arg : finisher_arguments(env_.pid, extracted, env_.app_folder, env_.executable)) {
        argv.push_back(std::move(arg));
    }
    // These two callbacks may be unset. start_finisher and exit_process must be set, since calling
    // an empty std::function throws. The exit comes last because it ends this process.
    if (env_.save_position) env_.save_position();
    if (env_.kill_other_instances) env_.kill_other_instances();
    env_.start_finisher(argv);
    log()->info("Bootstrap has been executed.");
    env_.exit_process(0);
}

void UpdateInstaller::perform_update(const VersionInfo& info) {
    // One pass per download attempt. Only a Yes to ask_retry_corrupted leads to another, which
    // asks for confirmation again and uses a new temporary folder.
    for (;;) {
        if (!ui_.confirm_update(std::string(AppIdentity::version), info.version)) {
            log()->info("User cancelled the update.");
            return;
        }
        ui_.show_progress();
        utils::TemporaryFolder temporary("lexivore-update-");
        const fs::path bundle = temporary.path() / "bundle.zip";
        const std::string& url = info.bundle_download_url();
        try {
            // VersionInfo is a plain struct that need not come from parse_update_info, so the
            // address is tested here too; a refusal shows as a network error.
            if (!is_allowed_update_url(url)) throw ConnectionError("Refused update address " + url);
            log()->debug("Downloading update from: {}", url);
            auto request = http_tools::HttpResource(url).download();
            std::ofstream out(bundle, std::ios::binary);
            request.download_to_file(out, [&](const http_tools::ResourceDownloadProgress& progress) {
                ui_.update_progress(progress.percentage,
                                    download_progress_text(progress.downloaded_mb, progress.total_mb));
                if (ui_.was_aborted()) request.cancel();
            });
            // close() writes out what is still buffered, so a full disk may show only now; the
            // stream is tested after it and before the file is hashed.
            out.close();
            if (!out) throw ConnectionError("Cannot write the update bundle");
        } catch (const std::exception& error) {
            log_exception(*log(), "Failed to download update file", error);
            ui_.dismiss_progress();
            ui_.network_error();
            return;
        }
        // A cancelled download that returned without throwing stops here; otherwise its partial
        // file would be reported as corrupted.
        if (ui_.was_aborted()) {
            log()->info("User canceled the download of the update.");
            ui_.dismiss_progress();
            return;
        }
        log()->info("The update bundle has been downloaded successfully.");
        if (!utils::iequals_ascii(utils::generate_sha1hash(bundle), info.update_sha1hash())) {
            log()->info("Hashes do not match.");
            ui_.dismiss_progress();
            if (ui_.ask_retry_corrupted()) continue;
            return;
        }
        log()->info("Installing the update...");
        fs::path extracted;
        try {
            ui_.pulse(_("Extracting update bundle..."));
            extracted = extract_update_bundle(bundle);
        } catch (const std::exception& error) {
            log_exception(*log(), "Error extracting update bundle.", error);
            ui_.dismiss_progress();
            ui_.install_error();
            return;
        }
        // The progress dialog goes before the box that waits for the user, and the hand-over comes
        // after both.
        ui_.dismiss_progress();
        ui_.download_completed();
        const auto hand_over = [this, extracted] { execute_bootstrap(extracted); };
        if (env_.on_gui_thread) {
            env_.on_gui_thread(hand_over);
        } else {
            hand_over();
        }
        return;
    }
}

}  // namespace lexivore::otau
