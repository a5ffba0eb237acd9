// "Open URL" and "Open URL From Clipboard" in the Web Services menu.
#pragma once

#include <string>

#include "lexivore/service/service.h"

namespace lexivore::webservices::gui {

class UrlOpenService final : public service::LexivoreService {
public:
    static constexpr std::string_view service_name = "url_open";
    using LexivoreService::LexivoreService;
    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    std::optional<std::string> config_spec() const override { return std::string(); }
    void post_init() override;
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;
    std::map<int, std::string> get_keyboard_shortcuts() override;

    // Trims, checks and normalises the address, then opens it as a web page.
    void open_url_in_lexivore(const std::string& url);

private:
    void on_open_url();
    void on_open_url_from_clipboard();
    int open_id_ = 0;
    int clipboard_id_ = 0;
};

}  // namespace lexivore::webservices::gui
