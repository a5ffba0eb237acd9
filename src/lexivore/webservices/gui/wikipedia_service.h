// "Wikipedia quick search": a term from the selection, a language edition, and the article's
// summary from a lookup on the worker pool behind a notice that Escape dismisses.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lexivore/service/service.h"
#include "lexivore/webservices/wikipedia_lookup.h"

namespace lexivore {
template <class T>
class Future;
}

namespace lexivore::webservices::gui {

class WikipediaService final : public service::LexivoreService {
public:
    static constexpr std::string_view service_name = "wikipedia";
    using LexivoreService::LexivoreService;
    std::string_view name() const override { return service_name; }
    bool has_gui() const override { return true; }
    std::optional<std::string> config_spec() const override { return std::string(); }
    void post_init() override;
    std::optional<service::MenubarEntry> process_menubar(wxMenuBar* menubar) override;
    std::map<int, std::string> get_keyboard_shortcuts() override;
    std::vector<service::ContextMenuItem> get_contextmenu_items() override;

    // The dialog, then a lookup of its answer.
    void on_quick_search();
    // A lookup behind the busy notice.
    void init_wikipedia_search(const std::string& term, const std::string& language);
    // On the GUI thread with the finished lookup; a cancelled one is dropped.
    void view_wikipedia_definition(const Future<WikipediaResult>& result, const std::string& language,
                                   const std::shared_ptr<std::atomic<bool>>& cancelled);

    int quick_search_id() const { return quick_search_id_; }

private:
    std::string selected_term() const;
    std::string lookup_language() const;

    int quick_search_id_ = 0;
};

}  // namespace lexivore::webservices::gui
