// The "Web Services" menu, which later services fill before this one hands it to the window.
#pragma once

#include "lexivore/service/service.h"

class wxMenu;

namespace lexivore::webservices::gui {

class WebservicesBaseService final : public service::LexivoreService {
public:
    static constexpr std::string_view service_name = "webservices";
    using LexivoreService::LexivoreService;
    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    void post_init() override;
    // (40, the menu, "&Web Services").
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;

    wxMenu* web_sservices_menu = nullptr;
};

// The Web Services menu of the window's services; nullptr when that service is absent.
wxMenu* web_services_menu(service::View* view);

}  // namespace lexivore::webservices::gui
