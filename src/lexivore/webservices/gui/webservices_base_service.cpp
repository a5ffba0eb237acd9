/*
 * Creates one menu in post_init, lets other services find it through web_services_menu, and gives
 * it to the window under its title in process_menubar.
 */
#include "lexivore/webservices/gui/webservices_base_service.h"

#include <wx/menu.h>

#include "lexivore/gui/book_viewer/book_viewer_window.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/service/service_handler.h"

namespace lexivore::webservices::gui {

void WebservicesBaseService::post_init() { web_sservices_menu = new wxMenu; }

std::optional<service::MenubarEntry> WebservicesBaseService::process_menubar(wxMenuBar*) {
    return service::MenubarEntry{40, web_sservices_menu, _("&Web Services")};
}

// Before post_init has run the answer is nullptr too, since the field starts out null.
wxMenu* web_services_menu(service::View* view) {
    if (view == nullptr || view->services() == nullptr) return nullptr;
    auto* base = view->services()->get_service_as<WebservicesBaseService>(WebservicesBaseService::service_name);
    return base != nullptr ? base->web_sservices_menu : nullptr;
}

}  // namespace lexivore::webservices::gui
