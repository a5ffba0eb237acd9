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

// The control's own store sorts: containers before items, each placed by a linear search among
// its siblings, for every item added. A table of contents keeps the document's order, unsorted.
class DocumentOrderStore : public wxDataViewTreeStore {
public:
    bool HasDefaultCompare() const override { return false; }
};

}  // namespace

TocTreeManager::TocTreeManager(wxDataViewTreeCtrl* tree) : tree_(tree) {
    if (tree_ == nullptr || dynamic_cast<DocumentOrderStore*>(tree_->GetModel()) != nullptr) return;
    auto* store = new DocumentOrderStore;
    tree_->AssociateModel(store);
    store->DecRef();
}

void TocTreeManager::build_tree(const std::shared_ptr<document::Section>& root) {
    clear_tree();
    if (!root) return;
    // Filled in the store alone, then shown in one go: the control hears of each added item
    // otherwise, and handles each on its own.
    wxDataViewTreeStore* store = tree_->GetStore();
    auto add = [this, store](const wxDataViewItem& parent, const std::shared_ptr<document::Section>& s) {
        const wxString title = to_wx(s->title);
        auto* data = new SectionData(s);
        const wxDataViewItem item = s->has_children()
                                        ? store->AppendContainer(parent, title, wxBitmapBundle(), wxBitmapBundle(), data)
                                        : store->AppendItem(parent, title, wxBitmapBundle(), data);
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
    store->Cleared();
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
    wxDataViewTreeStore* store = tree_->GetStore();
    store->DeleteAllItems();
    store->Cleared();
}

wxDataViewItem TocTreeManager::item_of(const document::Section* section) const {
    const auto it = items_.find(section);
    return it != items_.end() ? it->second : wxDataViewItem();
}

}  // namespace lexivore::gui
