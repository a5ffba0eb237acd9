// "Open in &web Viewer" in the Document menu: the open EPUB book in the system's browser,
// served by the local server.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lexivore/service/service.h"

namespace lexivore::epub_serve::gui {

class EpubServeService final : public service::LexivoreService {
  public:
    static constexpr std::string_view service_name = "epub_serve";
    using LexivoreService::LexivoreService;

    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    std::optional<std::set<int>> stateful_menu_ids() const override { return stateful_menu_ids_; }

    void post_init() override;
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;

    // After every load: the item is for EPUB books only.
    void _on_reader_loaded(EBookReader& reader);
    void onOpenInWebViewer();
    int menu_id() const { return menu_id_; }

  private:
    std::set<int> stateful_menu_ids_;
    int menu_id_ = 0;
};

}  // namespace lexivore::epub_serve::gui
