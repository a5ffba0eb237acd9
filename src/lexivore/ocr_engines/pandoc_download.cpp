/*
 * Manages the Pandoc package on top of install_package(). Both addresses are built from the
 * current endpoint host and BRANCH at each call. download_pandoc() turns the outcome into a notice
 * and a bool, while the version check and the removal let their exceptions through.
 */
#include "lexivore/ocr_engines/pandoc_download.h"

#include <filesystem>

#include <fmt/format.h>

#include "lexivore/document/pandoc.h"
#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/cloud_endpoints.h"
#include "lexivore/ocr_engines/package_install.h"
#include "lexivore/utils/release_version.h"

namespace lexivore::ocr_engines {

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.pandoc_download");
    return instance;
}

#ifdef _WIN32
constexpr std::string_view kPandocExecutable = "pandoc.exe";
#else
constexpr std::string_view kPandocExecutable = "pandoc";
#endif

}  // namespace

std::string PANDOC_DOWNLOAD_URL() {
    return fmt::format("{}/emberlynxes/lexivore/{}/packages/pandoc/pandoc_x64.zip",
                       cloud_endpoints().project_files, BRANCH);
}

std::string PANDOC_VERSION_URL() {
    return fmt::format("{}/emberlynxes/lexivore/{}/packages/pandoc/version",
                       cloud_endpoints().project_files, BRANCH);
}

bool download_pandoc(DownloadProgress& progress) {
    try {
        // An aborted download returns false without a notice; the failures below return false
        // after one.
        if (!install_package(PANDOC_DOWNLOAD_URL(), pandoc::get_pandoc_path(), kPandocExecutable,
                             progress))
            return false;
        progress.notify(_("Success"), _("Pandoc downloaded successfully"), NoticeIcon::Information);
        return true;
    } catch (const ConnectionError& error) {
        // A lost connection is logged at debug level and gets its own advice; the handler for
        // other exceptions logs the error in full.
        logger()->debug("Failed to download pandoc.: {}", error.what());
        progress.notify(
            _("Connection Error"),
            _("Could not download Pandoc.\nPlease check your internet connection and try "
              "again."),
            NoticeIcon::Error);
    } catch (const std::exception& error) {
        log_exception(*logger(), "An error occurred while adding Pandoc", error);
        progress.notify(_("Error"), _("Could not add Pandoc.\nPlease try again."),
                        NoticeIcon::Warning);
    }
    return false;
}

bool is_new_pandoc_version_available() {
    // The published version is fetched first, so a failed fetch ends the check before Pandoc is
    // asked for its own.
    const std::string upstream = fetch_version_text(PANDOC_VERSION_URL());
    return utils::is_newer_version(pandoc::get_version().value_or(""), upstream);
}

// A folder that is already gone is no failure: remove_all then deletes nothing.
void remove_pandoc() { std::filesystem::remove_all(pandoc::get_pandoc_path()); }

}  // namespace lexivore::ocr_engines
