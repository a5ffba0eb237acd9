// The update check: fetch update_info.json, validate it, pick the record of the running
// version's channel and hand a newer version on. Runs on a worker thread; what the user sees
// goes through the UI (only a check asked for from the menu reports failures).
#pragma once

#include <string>
#include <string_view>

#include "lexivore/identity.h"
#include "lexivore/otau/update_info.h"

namespace lexivore::otau {

class UpdateCheckUi {
public:
    virtual ~UpdateCheckUi() = default;
    virtual void network_error() = 0;    // "Network Error"
    virtual void content_error() = 0;    // "Error Checking For Updates"
    virtual void no_update() = 0;        // "No Update"
    virtual void already_running() = 0;  // another check or installation is under way
    // The platform's installer, or the notice.
    virtual void perform_update(const VersionInfo& info) = 0;
};

enum class CheckOutcome { network_error, invalid_content, no_update, update_found, already_running };

// The whole check; `now` in seconds since 1970 (recorded as last_update_check when nothing is
// newer, saved through the configuration).
CheckOutcome check_for_updates_now(bool verbose, UpdateCheckUi& ui, const std::string& url,
                                   std::string_view current_version, double now);

}  // namespace lexivore::otau
