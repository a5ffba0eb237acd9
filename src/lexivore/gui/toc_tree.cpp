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
    auto add = [this, store](const wxDataViewItem& parent, const std::shared_ptr<document::Section>& s,
                             bool container) {
        const wxString title = to_wx(s->title);
        auto* data = new SectionData(s);
        const wxDataViewItem item = container
                                        ? store->AppendContainer(parent, title, wxBitmapBundle(), wxBitmapBundle(), data)
                                        : store->AppendItem(parent, title, wxBitmapBundle(), data);
        items_[s.get()] = item;
        return item;
    };
    const wxDataViewItem root_item = add(wxDataViewItem(), root, root->has_children());
    // Iterative: hostile documents nest deeply. Children keep their order under each parent.
    // Past kMaxTreeDepth levels, a section and everything below it come as plain items in reading
    // order: the toolkit opens each level of a path on its own to show an item, which takes
    // minutes for an outline thousands of levels deep.
    struct Pending {
        const document::Section* section;
        wxDataViewItem item;
        int depth;
    };
    std::vector<Pending> pending{{root.get(), root_item, 0}};
    std::vector<const std::shared_ptr<document::Section>*> flat;
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        for (const auto& child : at.section->children()) {
            if (at.depth + 1 < kMaxTreeDepth) {
                const wxDataViewItem child_item = add(at.item, child, child->has_children());
                if (child->has_children()) pending.push_back({child.get(), child_item, at.depth + 1});
                continue;
            }
            flat.assign(1, &child);
            while (!flat.empty()) {
                const auto& section = *flat.back();
                flat.pop_back();
                add(at.item, section, false);
                const auto& children = section->children();
                for (auto it = children.rbegin(); it != children.rend(); ++it) flat.push_back(&*it);
            }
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
    // A selection made since the last idle time leaves its scroll to the next one, which would
    // then reach for a deleted item: that scroll runs now, while the item still exists.
    tree_->OnInternalIdle();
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
