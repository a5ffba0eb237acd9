// Fills a native tree from a table of contents. Each manager keeps its own map from sections to
// the items it made, so two trees built from the same sections (the main window's and a search
// dialog's) never disturb each other.
#pragma once

#include <memory>
#include <unordered_map>

#include <wx/dataview.h>

#include "lexivore/document/elements.h"

namespace lexivore::gui {

class TocTreeManager {
public:
    // Levels shown as a tree; deeper sections are listed flat, in reading order, at the last one.
    static constexpr int kMaxTreeDepth = 32;

    explicit TocTreeManager(wxDataViewTreeCtrl* tree);

    // Empties the tree, then adds the root and its descendants in order, each item holding its
    // section (in one pass, shown at once). The root is expanded when the tree is on screen.
    void build_tree(const std::shared_ptr<document::Section>& root);
    // Makes the section's item visible, selected and focused; unknown sections are ignored.
    void set_selection(const std::shared_ptr<document::Section>& section);
    // The section of the focused item, nullptr when none.
    std::shared_ptr<document::Section> get_selected_item_data() const;
    void clear_tree();

    wxDataViewTreeCtrl* tree() const { return tree_; }
    // The item made for `section`, invalid when this manager made none.
    wxDataViewItem item_of(const document::Section* section) const;

private:
    wxDataViewTreeCtrl* tree_;
    std::unordered_map<const document::Section*, wxDataViewItem> items_;
};

}  // namespace lexivore::gui
