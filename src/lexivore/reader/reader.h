// The controller between the open document and the main window: it installs a read document,
// keeps the current page and the active section, drives every page and section change through
// the view, keeps the back stack of link jumps, follows links, shows tables on their own, builds
// the window title and ties the document to its reading-state records. One per main window; it
// lives on the GUI thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/database/records.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/document/elements.h"
#include "lexivore/reader/reader_content_hasher.h"
#include "lexivore/reader/reader_position_saver.h"
#include "lexivore/reader/reader_uri_resolver.h"
#include "lexivore/signals.h"
#include "lexivore/structured_text/text_structure.h"
#include "lexivore/reader/view.h"

namespace lexivore::document {
class BaseDocument;
class BasePage;
}  // namespace lexivore::document

namespace lexivore::database {
class ContentHash;
}

namespace lexivore {

class EBookReader {
  public:
    // The place a jump left: a start and, when known, an end.
    struct SourceRange {
        std::size_t start = 0;
        std::optional<std::size_t> end;
        friend bool operator==(const SourceRange&, const SourceRange&) = default;
    };
    struct NavigationEntry {
        std::size_t last_page = 0;
        SourceRange source_range;
        friend bool operator==(const NavigationEntry&, const NavigationEntry&) = default;
    };

    // No saver: one that writes to the reader database from the shared worker pool. No hasher:
    // one that hashes in a worker child.
    explicit EBookReader(View& view, std::unique_ptr<PositionSaver> position_saver = nullptr,
                         std::unique_ptr<ContentHasher> content_hasher = nullptr);
    // Writes what is still waiting to be saved.
    ~EBookReader();
    EBookReader(const EBookReader&) = delete;
    EBookReader& operator=(const EBookReader&) = delete;

    View& view() const { return view_; }
    PositionSaver& position_saver() { return *position_saver_; }
    const std::shared_ptr<document::BaseDocument>& document() const { return document_; }
    const document::BookMetadata& current_book() const { return current_book_; }
    // The position record of the open document (none when its position is not kept), showing
    // the values saved last.
    const std::optional<database::DocumentPositionInfo>& stored_document_info();
    const std::optional<database::Book>& current_book_record() const {
        return current_book_record_;
    }

    // A long book met for the first time shows its first page before its content hash is
    // known; its records (and the last position they hold) follow when the hash arrives.
    static constexpr std::size_t kDeferredHashFromPages = 16;
    // How long the end of the program waits for the hash of a book closed before it came.
    static constexpr std::chrono::milliseconds kLateHashWait{5000};

    // Installs a read document; `original_uri` is the URI that was asked for (kept for storage).
    // PaginationError when the URI names a page outside the document. Any failure leaves no
    // document: the new one is closed again and "reader/unloaded" is sent.
    void set_document(std::shared_ptr<document::BaseDocument> document,
                      std::optional<document::DocumentUri> original_uri = std::nullopt);
    // True while the open document's records wait for its content hash.
    bool identity_pending() const { return identity_pending_; }
    // Runs `fn` once the open document's records are known: now, or when the hash arrives
    // (dropped when the document goes first).
    void when_identity_known(std::function<void()> fn);

    // Saves the position, closes the document, resets, and sends "reader/unloaded".
    void unload();
    void reset();

    // Takes the page and the caret now and hands them to the saver. With `wait`, what was
    // waiting is written first and then this value, on the calling thread, before returning.
    void save_current_position(bool wait = false);
    // Waits for the save in flight and writes the one waiting (closing, restart, shutdown).
    void flush_position_saves();

    bool ready() const { return document_ != nullptr && ready_; }
    // -1 from the start of set_document until its first page is shown.
    long long current_page() const { return current_page_index_; }
    // PaginationError outside the document; the same page again changes nothing.
    void set_current_page(long long value);
    const std::shared_ptr<document::Section>& active_section() const { return active_section_; }
    void set_active_section(std::shared_ptr<document::Section> value);
    std::shared_ptr<document::BasePage> get_current_page_object();

    void go_to_page(long long page, std::size_t pos = 0, bool set_focus_to_text_ctrl = true);
    // False when no page has that label; NotSupportedError for documents without page labels.
    bool go_to_page_by_label(std::string_view label);
    bool go_to_next();
    bool go_to_prev();
    // `to` "next" or "prev", `unit` "page" or "section"; true when something moved.
    bool navigate(std::string_view to, std::string_view unit);
    // No section: the active one.
    void go_to_first_of_section(std::shared_ptr<document::Section> section = nullptr);
    void go_to_last_of_section(std::shared_ptr<document::Section> section = nullptr);

    const std::vector<NavigationEntry>& navigation_stack() const { return navigation_stack_; }
    void push_navigation_stack(std::size_t last_page, std::size_t start,
                               std::optional<std::size_t> end);
    // Back to the place the last jump left; the bell when there is none.
    void pop_navigation_stack();
    // A jump that can be undone: to `page` (none: this page), the caret at start (to end, or
    // over the line when none). `last_position` none: the caret's place now.
    void perform_wormhole_navigation(std::optional<std::size_t> page, std::size_t start,
                                     std::optional<std::size_t> end,
                                     std::optional<SourceRange> last_position = std::nullopt);
    // Follows the first link at the position; with none there, shows the tables holding it.
    void handle_special_action_for_position(std::size_t position);
    void navigate_to_link_by_range(const structured_text::TextRange& link_range);

    std::optional<structured_text::ElementPosition> get_semantic_element(
        structured_text::SemanticElementType element_type, bool forward, std::size_t anchor);
    std::vector<structured_text::TextRange> iter_semantic_ranges_for_elements_of_type(
        structured_text::SemanticElementType element_type);

    std::string get_view_title(bool include_author = false);
    // The Book record of the open document, looked up once; none with no document.
    std::optional<database::Book> get_or_create_current_book_record();

    // Starts another instance of the program on the URI.
    static void open_document_in_a_new_instance(const document::DocumentUri& uri);
    // The arguments that instance gets after the executable.
    static std::vector<std::string> new_instance_arguments(const document::DocumentUri& uri);
    static std::vector<std::shared_ptr<const document::FormatInfo>> get_document_format_info();
    static std::string _improve_table_markup(std::string_view markup);

  private:
    void _show_table(const std::string& markup);
    void install_document(std::optional<document::DocumentUri> original_uri);
    bool defers_identity(const document::DocumentUri& uri);
    void look_up_records(database::ContentHash& hash);
    void on_content_hash(std::uint64_t generation, std::optional<std::string> hash);
    void drop_pending_identity();
    // A book closed before its hash, with a place reached meanwhile: the place is stored once
    // the hash comes. False when there is nothing to keep.
    bool keep_position_for_late_identity();
    void save_late_positions(bool skip_unfinished = false);
    void finish_late_hashes();
    void abandon_document();
    void set_view_parameters();
    void go_to_opener_position(const document::DocumentUri& uri);
    // `set_focus` false: the caret moves, the focus stays where the reader put it.
    void restore_last_position(bool set_focus = true);
    void send_position_change(std::size_t position);

    View& view_;
    std::shared_ptr<document::BaseDocument> document_;
    document::BookMetadata current_book_;
    std::optional<database::DocumentPositionInfo> stored_document_info_;
    std::optional<database::Book> current_book_record_;
    // The private state reset() empties.
    bool ready_ = false;
    long long current_page_index_ = -1;
    std::shared_ptr<document::Section> active_section_;
    std::vector<NavigationEntry> navigation_stack_;
    // The saver's last write already shown in stored_document_info_.
    std::optional<PositionValue> applied_save_;

    // The deferred identity: the place shown when the hash started, and whether the opener
    // jumped there.
    bool identity_pending_ = false;
    std::uint64_t hash_generation_ = 0;
    long long shown_page_ = -1;
    std::size_t shown_position_ = 0;
    bool opened_at_jump_ = false;
    std::vector<std::function<void()>> identity_waiters_;

    // Places of books closed before their hash, stored in the order they were left; the open
    // book's own hash waits behind them, so a book reopened at once finds the place it left.
    struct LatePosition {
        document::DocumentUri uri;
        std::string title;
        long long page = 0;
        std::size_t position = 0;
        bool arrived = false;
        std::optional<std::string> hash;
    };
    std::deque<std::shared_ptr<LatePosition>> late_positions_;
    std::optional<std::pair<std::uint64_t, std::optional<std::string>>> held_hash_;

    std::unique_ptr<PositionSaver> position_saver_;
    std::unique_ptr<ContentHasher> content_hasher_;
    signals::Connection shutdown_connection_;
};

}  // namespace lexivore
