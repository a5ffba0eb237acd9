// The File menu: opening, new windows, the QRD import, pinning, the pinned and recent lists,
// plain-text export, closing, the documents cache, preferences and exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "lexivore/concurrency/concurrency_generator.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/gui/book_viewer/base_menu.h"
#include "lexivore/signals.h"

class wxCommandEvent;
class wxMenuItem;

namespace lexivore::gui::book_viewer {

class FileMenu : public BaseMenu {
public:
    explicit FileMenu(BookViewerWindow& view);

    // Ends the receiving of "reader/unloaded" (the window is going).
    void stop_receiving() { unloaded_.disconnect(); }

    // Both lists as the database holds them now.
    void rebuild_pinned_list();
    void rebuild_recent_list();

    // Menu item id -> URI of the listed documents.
    const std::map<int, document::DocumentUri>& pinned_entries() const { return pinned_; }
    const std::map<int, document::DocumentUri>& recent_entries() const { return recent_; }
    wxMenu* pinned_menu() const { return pinned_menu_; }
    wxMenu* recent_menu() const { return recent_menu_; }
    int pinned_clear_id() const { return pinned_clear_id_; }

    // What Open does with the dialog's answer: closes the document, remembers the folder in
    // "history.last_folder" and opens the file.
    void open_path(const std::string& path);

    // The file name offered for the export: the title as lower-case ASCII words joined by
    // hyphens, then ".txt".
    static std::string export_file_name(const std::string& title);
    // Writes the open document's text to `target`: at once for a single page, else page by page
    // behind a cancellable progress dialog (the function returns while the export runs).
    void export_to_text_file(const std::filesystem::path& target);
    // The progress side of a multi-page export; a cancelled export leaves no file behind.
    void run_text_export(Generator<std::size_t> progress, std::size_t page_count,
                         const std::filesystem::path& target);
    // Whether an export of this menu is still running.
    bool export_running() const { return *exporting_; }

    // Deletes what `folder` holds with `remove` (true when gone); answers how many files could
    // not be deleted. The folder itself stays.
    using Remove = std::function<bool(const std::filesystem::path&)>;
    static std::size_t clear_folder(const std::filesystem::path& folder, const Remove& remove);
    // The home data folder's contents.
    static std::size_t clear_documents_cache();

protected:
    void create() override;

private:
    void on_load(EBookReader& reader);
    void update_lists(EBookReader& reader);
    void onOpen(wxCommandEvent&);
    void onNewWindow(wxCommandEvent&);
    void onImportQrd(wxCommandEvent&);
    void onPin(wxCommandEvent&);
    void onClearPinned(wxCommandEvent&);
    void onClearRecent(wxCommandEvent&);
    void onListEntry(wxCommandEvent& event);
    void onExport(wxCommandEvent&);
    void onCloseCurrentFile(wxCommandEvent&);
    void onClearDocumentsCache(wxCommandEvent&);
    void onPreferences(wxCommandEvent&);
    void onExit(wxCommandEvent&);
    // Removes every item of `menu` but its first ("Clear list").
    static void clear_entries(wxMenu* menu, std::map<int, document::DocumentUri>& entries);
    bool is_open_document(const document::DocumentUri& uri) const;

    wxMenuItem* pin_item_ = nullptr;
    wxMenu* pinned_menu_ = nullptr;
    wxMenu* recent_menu_ = nullptr;
    int pinned_clear_id_ = 0;
    std::map<int, document::DocumentUri> pinned_;
    std::map<int, document::DocumentUri> recent_;
    std::shared_ptr<std::atomic<bool>> exporting_ = std::make_shared<std::atomic<bool>>(false);
    signals::Connection unloaded_;
};

}  // namespace lexivore::gui::book_viewer
