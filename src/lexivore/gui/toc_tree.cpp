#include "lexivore/gui/toc_tree.h"

#include <utility>
#include <vector>

#include "lexivore/gui/wx_text.h"

namespace lexivore::gui {

namespace {

// The tree deletes its items' data with them; the section stays alive while its item does.
class SectionData : public wxClientData {
public:
    explicit SectionData(std::shared_ptr<document::Section> section)
        : section(std::move(section)) {}
    std::shared_ptr<document::Section> section;
};

}  // namespace

TocTreeManager::TocTreeManager(wxDataViewTreeCtrl* tree) : tree_(tree) {}

void TocTreeManager::build_tree(const std::shared_ptr<document::Section>& root) {
    clear_tree();
    if (!root) return;
    auto add = [this](const wxDataViewItem& parent, const std::shared_ptr<document::Section>& s) {
        const wxString title = to_wx(s->title);
        auto* data = new SectionData(s);
        const wxDataViewItem item = s->has_children()
                                        ? tree_->AppendContainer(parent, title, -1, -1, data)
                                        : tree_->AppendItem(parent, title, -1, data);
        items_[s.get()] = item;
        return item;
    };
    const wxDataViewItem root_item = add(wxDataViewItem(), root);
    // Iterative: hostile documents nest deeply. Children keep their order under each parent.
    std::vector<std::pair<const document::Section*, wxDataViewItem>> pending{{root.get(), root_item}};
    while (!pending.empty()) {
        auto [section, item] = pending.back();
        pending.pop_back();
        for (const auto& child : section->children()) {
            const wxDataViewItem child_item = add(item, child);
            if (child->has_children()) pending.emplace_back(child.get(), child_item);
        }
    }
    if (tree_->IsShownOnScreen()) tree_->Expand(root_item);
}

void TocTreeManager::set_selection(const std::shared_ptr<document::Section>& section) {
    const wxDataViewItem item = item_of(section.get());
    if (!item.IsOk()) return;
    tree_->EnsureVisible(item);
    tree_->Select(item);
    tree_->SetCurrentItem(item);
}

std::shared_ptr<document::Section> TocTreeManager::get_selected_item_data() const {
    const wxDataViewItem item = tree_->GetCurrentItem();
    if (!item.IsOk()) return nullptr;
    auto* data = dynamic_cast<SectionData*>(tree_->GetItemData(item));
    return data != nullptr ? data->section : nullptr;
}

void TocTreeManager::clear_tree() {
    items_.clear();
    tree_->DeleteAllItems();
}

wxDataViewItem TocTreeManager::item_of(const document::Section* section) const {
    const auto it = items_.find(section);
    return it != items_.end() ? it->second : wxDataViewItem();
}

}  // namespace lexivore::gui
