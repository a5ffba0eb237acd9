// The window operations the reader and the services call, free of any GUI library, so that
// everything above the window is tested without a display. The main window implements it; it
// alone maps these document positions (code-point offsets into the page text) onto its control.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lexivore/document/document_uri.h"
#include "lexivore/signals.h"
#include "lexivore/structured_text/semantic_elements.h"
#include "lexivore/structured_text/text_range.h"

namespace lexivore::document {
class BaseDocument;
class BasePage;
class Section;
}  // namespace lexivore::document

namespace lexivore {

class EBookReader;

class View {
  public:
    enum class MessageIcon { Information, Warning, Error, Question };
    enum class MessageAnswer { Ok, Cancel, Yes, No };

    using LoadHandler = std::function<void(EBookReader&)>;

    virtual ~View() = default;

    // The identity this view sends signals under and receivers filter on. A class that is a view
    // among other bases answers the address its receivers compare with.
    virtual signals::Sender as_sender() const { return this; }

    // Opening and closing.
    // Unloads the current document, then opens the URI; no callback means the default one.
    virtual void open_uri(const document::DocumentUri& uri,
                          std::function<void()> callback = {}) = 0;
    // Gives a read document to the reader; the load handlers run afterwards.
    virtual void load_document(
        std::shared_ptr<document::BaseDocument> document,
        std::optional<document::DocumentUri> original_uri = std::nullopt) = 0;
    // Unloads the current document, then hands this one to the reader without load handlers.
    virtual void open_document(std::shared_ptr<document::BaseDocument> document) = 0;
    virtual void add_load_handler(LoadHandler handler) = 0;
    virtual void unloadCurrentEbook() = 0;
    virtual void decrypt_document(const document::DocumentUri& uri) = 0;

    // What the window shows.
    virtual void set_content(const std::u32string& text) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_status(const std::string& text, bool statusbar_only = false) = 0;
    virtual std::string get_statusbar_text() = 0;
    virtual void set_text_direction(bool rtl = false) = 0;
    virtual void add_toc_tree(const std::shared_ptr<document::Section>& root) = 0;
    virtual void set_state_on_page_change(document::BasePage& page) = 0;
    virtual void set_state_on_section_change(const std::shared_ptr<document::Section>& section) = 0;
    virtual void update_reading_progress() = 0;
    // Gives the keyboard focus to the content view.
    virtual void focus_content_view() = 0;

    // The caret, the selection and the text.
    virtual std::size_t get_insertion_point() = 0;
    virtual void set_insertion_point(std::size_t position, bool set_focus_to_text_ctrl = true) = 0;
    virtual structured_text::TextRange get_selection_range() = 0;
    virtual void select_text(std::size_t fpos, std::size_t tpos) = 0;
    virtual void unselect_text() = 0;
    // No end: to the end of the content, its trailing line break included; an end at or past
    // the last position: to the end of the page text.
    virtual std::u32string get_text_by_range(std::size_t start, std::optional<std::size_t> end) = 0;
    // Start and end of the line holding pos (the end before the line break).
    virtual std::pair<std::size_t, std::size_t> get_containing_line(std::size_t pos) = 0;
    // Content line numbers: line 0 is the empty line before the page text. No pos: the caret's.
    virtual std::size_t get_line_number(std::optional<std::size_t> pos = std::nullopt) = 0;
    virtual std::size_t get_start_of_line(std::size_t line_number) = 0;
    virtual std::size_t get_last_position() = 0;
    virtual bool is_empty() = 0;
    // A yellow background with a dark text colour, so the marked text stays readable.
    virtual void highlight_range(std::size_t start, std::size_t end) = 0;
    // Turns underlining of the range on or off, its other styles kept (bookmarked lines).
    virtual void underline_range(std::size_t start, std::size_t end, bool enable = true) = 0;
    // No end: to the end of the content.
    virtual void clear_highlight(std::size_t start = 0,
                                 std::optional<std::size_t> end = std::nullopt) = 0;
    virtual void apply_text_styles(const structured_text::StyleInfo& styles) = 0;
    // Clears the highlight of a spoken range and gives the range back the page's own styles.
    virtual void clear_spoken_highlight(std::size_t start, std::size_t end) { clear_highlight(start, end); }
    // Caret to the range's start, a navigation sound and the range's text announced; no end
    // means the line that holds start.
    virtual void go_to_position(std::size_t start_pos,
                                std::optional<std::size_t> end_pos = std::nullopt) = 0;
    // Announces the address and opens it in the web browser; the caller has checked it.
    virtual void go_to_webpage(const std::string& url) = 0;
    virtual void navigate_to_structural_element(structured_text::SemanticElementType element_type,
                                                bool forward) = 0;

    // Talking with the user.
    virtual std::optional<std::string> get_text_from_user(const std::string& title,
                                                          const std::string& label,
                                                          const std::string& value = "") = 0;
    // None for a cancel or an empty answer.
    virtual std::optional<std::string> get_password_from_user() = 0;
    virtual MessageAnswer notify_user(const std::string& title, const std::string& message,
                                      MessageIcon icon = MessageIcon::Information) = 0;
    // A Yes or No question; true for Yes.
    virtual bool get_confirmation_from_user(const std::string& title, const std::string& message,
                                            MessageIcon icon = MessageIcon::Question) = 0;
    // The index of the choice picked; none for a cancel.
    virtual std::optional<std::size_t> get_choice_from_user(
        const std::string& title, const std::string& label,
        const std::vector<std::string>& choices) = 0;
    // The bell of an impossible action.
    virtual void notify_invalid_action() = 0;
    virtual void show_html_dialog(const std::string& markup, const std::string& title) = 0;
};

}  // namespace lexivore
