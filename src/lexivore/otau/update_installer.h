// Installing a newer version from its update bundle: download with progress, SHA-1 check
// against the published digest before anything is unpacked, confined extraction into the data
// folder's "update" folder, and the hand-over to the update finisher that came in the bundle.
// The boxes and the progress dialog are the UI's; the flow runs on a worker thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lexivore/otau/update_info.h"

namespace lexivore::otau {

inline constexpr const char* kFinisherName = "bootstrap.exe";

class UpdateInstallerUi {
public:
    virtual ~UpdateInstallerUi() = default;
    // "Lexivore Update": true only for Yes.
    virtual bool confirm_update(const std::string& current, const std::string& upstream) = 0;
    virtual void show_progress() = 0;
    // file_download_callback's work: the percentage and "Downloaded {downloaded} MB of {total} MB".
    virtual void update_progress(int percentage, const std::string& message) = 0;
    virtual bool was_aborted() = 0;
    virtual void pulse(const std::string& message) = 0;
    virtual void dismiss_progress() = 0;
    virtual void network_error() = 0;
    // "Download Error": true for Yes (download again).
    virtual bool ask_retry_corrupted() = 0;
    virtual void install_error() = 0;
    // "Download Completed"; returns once the box is closed.
    virtual void download_completed() = 0;
};

struct InstallerEnvironment {
    std::filesystem::path data_folder;
    std::filesystem::path app_folder;
    std::filesystem::path executable;
    pid_t pid = 0;
    // Runs the hand-over on the GUI thread (inline when not set).
    std::function<void(std::function<void()>)> on_gui_thread;
    // Saves the reading position of the open document, if any.
    std::function<void()> save_position;
    std::function<void()> kill_other_instances;
    // Starts the finisher (argv, no shell) without waiting for it.
    std::function<void(const std::vector<std::string>&)> start_finisher;
    // Ends the process at once with this code.
    std::function<void(int)> exit_process;
};

// The finisher's arguments: process id, extraction folder, parent of the application folder,
// executable path.
std::vector<std::string> finisher_arguments(pid_t pid, const std::filesystem::path& extracted,
                                            const std::filesystem::path& app_folder,
                                            const std::filesystem::path& executable);

// The download progress text of a progress record's figures.
std::string download_progress_text(double downloaded_mb, double total_mb);

class UpdateInstaller {
public:
    UpdateInstaller(UpdateInstallerUi& ui, InstallerEnvironment env);

    void perform_update(const VersionInfo& info);
    // Replaces the data folder's "update" folder by the bundle's content; the extraction folder.
    // Refuses a bundle without a regular-file finisher at its top.
    std::filesystem::path extract_update_bundle(const std::filesystem::path& bundle);
    // Moves the finisher up, saves the position, ends the other instances, starts the finisher
    // and ends the process.
    void execute_bootstrap(const std::filesystem::path& extracted);

private:
    UpdateInstallerUi& ui_;
    InstallerEnvironment env_;
};

// One update flow per process at a time: the flows share the "update" folder.
class UpdateFlowGuard {
public:
    UpdateFlowGuard();
    ~UpdateFlowGuard();
    UpdateFlowGuard(const UpdateFlowGuard&) = delete;
    UpdateFlowGuard& operator=(const UpdateFlowGuard&) = delete;
    // False when another flow holds the guard ("an update is already in progress").
    bool acquired() const { return acquired_; }

private:
    bool acquired_;
};

}  // namespace lexivore::otau
