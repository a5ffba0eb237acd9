// The update service: the quiet check at start when due and "Check for updates" in Help.
#pragma once

#include <optional>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/otau/update_info.h"
#include "lexivore/service/service.h"

namespace lexivore::otau::gui {

class OTAUService final : public service::LexivoreService {
public:
    static constexpr std::string_view service_name = "otau";
    // A packaged copy outside command-line mode, in a build that looks for updates (test builds
    // bring the service in through a test hook).
    static bool check();

    using LexivoreService::LexivoreService;
    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    void post_init() override;
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;

    // On the shared pool; its future.
    Future<void> check_for_updates(bool verbose = false);
};

// The platform's installer: on Linux the "Update Available" notice (test builds run the
// installer flow instead, against their loopback host).
void perform_update(const VersionInfo& info);

}  // namespace lexivore::otau::gui
