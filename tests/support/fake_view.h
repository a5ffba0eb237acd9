// A recording View for tests without a display: it keeps the page text, the caret and the
// selection as a content view would, answers prompts from queues, and writes one line per call
// into `calls` ("set_title(Book - Lexivore)").
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lexivore/document/base_document.h"
#include "lexivore/utils/text.h"
#include "lexivore/reader/view.h"

namespace lexivore::testing {

// Stands in for the window in tests: a method that changes something first writes its line through
// `record`, then updates plain public fields such as the page text, caret, selection and focus, so
// the line is there even if a later step throws. Position queries are computed from `content` and
// `caret` and leave no line, which keeps `calls` to actions. Prompts are recorded too, then
// answered from what the test set beforehand, mostly queues read front to back. Two hooks let a
// test run its own code inside `open_uri` and `load_document`. Fill the queues and hooks before
// the reader acts.
class FakeView : public View {
  public:
    std::vector<std::string> calls;
    std::u32string content;
    std::size_t caret = 0;
    // This class only ever sets it to true, so a test that checks for a second focus change has to
    // reset it first.
    bool focused = false;
    std::string title;
    std::optional<structured_text::TextRange> selection;
    std::vector<std::pair<std::size_t, std::size_t>> highlights;
    // Handlers are kept in the order they were added and are not run by this class; the test calls
    // them itself to play a finished load.
    std::vector<LoadHandler> load_handlers;
    // A queued nullopt and an exhausted queue both come back as nullopt, so a test that queues
    // nothing gets the no-answer path without a special setup.
    std::deque<std::optional<std::string>> text_answers;
    std::deque<std::optional<std::string>> password_answers;
    // One value for every `notify_user` call, not a queue: it stays in force until the test
    // changes it.
    MessageAnswer message_answer = MessageAnswer::Ok;
    // The icons of notify_user, one per call.
    std::vector<MessageIcon> message_icons;
    // Empty: No.
    std::deque<bool> confirmation_answers;
    std::deque<std::optional<std::size_t>> choice_answers;
    // Runs on open_uri after it is recorded (a test reopening through its ladder).
    std::function<void(const document::DocumentUri&, std::function<void()>)> on_open_uri;
    // Runs on load_document after it is recorded (a reader's install that fails).
    std::function<void()> on_load_document;

    // The calls whose line starts with `name(`.
    std::vector<std::string> calls_to(std::string_view name) const {
        std::vector<std::string> found;
        // The parenthesis is part of the prefix so that a name which merely begins another one
        // does not match: "set_state" does not find "set_state_on_page_change(0)".
        const std::string prefix = std::string(name) + "(";
        for (const auto& call : calls) {
            // With start position 0, `rfind` can match only at the very beginning, so a name that
            // occurs inside an argument is not counted.
            if (call.rfind(prefix, 0) == 0) found.push_back(call);
        }
        return found;
    }
    std::size_t count(std::string_view name) const { return calls_to(name).size(); }
    // Drops only the recorded lines; highlights, icons, handlers and unused answers stay as they
    // are.
    void clear_calls() { calls.clear(); }

    void open_uri(const document::DocumentUri& uri, std::function<void()> callback) override {
        record("open_uri", uri.to_uri_string());
        // The callback is handed to the hook, which decides whether and when to run it. Without a
        // hook it is dropped and what would follow the opening does not happen.
        if (on_open_uri) on_open_uri(uri, std::move(callback));
    }
    void load_document(std::shared_ptr<document::BaseDocument> document,
                       std::optional<document::DocumentUri> original_uri) override {
        // Only the URIs are written down. The document is not kept and `content` does not change
        // here; the text arrives later through `set_content` or `set_state_on_page_change`.
        record("load_document", document->uri().to_uri_string(),
               original_uri ? original_uri->to_uri_string() : "None");
        if (on_load_document) on_load_document();
    }
    void open_document(std::shared_ptr<document::BaseDocument> document) override {
        record("open_document", document->uri().to_uri_string());
    }
    void add_load_handler(LoadHandler handler) override {
        record("add_load_handler");
        load_handlers.push_back(std::move(handler));
    }
    void unloadCurrentEbook() override { record("unloadCurrentEbook"); }
    void decrypt_document(const document::DocumentUri& uri) override {
        record("decrypt_document", uri.to_uri_string());
    }

    void set_content(const std::u32string& text) override {
        record("set_content", utils::utf32_to_utf8(text));
        content = text;
        // Old offsets mean nothing in new text, so the caret returns to the start and the
        // selection goes.
        caret = 0;
        selection.reset();
    }
    void set_title(const std::string& text) override {
        record("set_title", text);
        title = text;
    }
    void set_status(const std::string& text, bool statusbar_only) override {
        record("set_status", text, statusbar_only);
    }
    std::string get_statusbar_text() override { return {}; }
    void set_text_direction(bool rtl) override { record("set_text_direction", rtl); }
    void add_toc_tree(const std::shared_ptr<document::Section>& root) override {
        // A null root is accepted and written as "None", which lets a test tell a cleared tree
        // from one whose root has an empty title.
        record("add_toc_tree", root ? root->title : "None");
    }
    // Shows the page as the window's page rule does.
    void set_state_on_page_change(document::BasePage& page) override {
        record("set_state_on_page_change", page.index());
        // If the page's text cannot be read, this throws after the call was recorded, and both
        // `content` and `caret` keep their earlier values.
        content = page.get_text();
        caret = 0;
    }
    void set_state_on_section_change(const std::shared_ptr<document::Section>& section) override {
        record("set_state_on_section_change", section->title);
    }
    void update_reading_progress() override { record("update_reading_progress"); }
    void focus_content_view() override {
        record("focus_content_view");
        focused = true;
    }

    std::size_t get_insertion_point() override { return caret; }
    void set_insertion_point(std::size_t position, bool set_focus_to_text_ctrl) override {
        record("set_insertion_point", position, set_focus_to_text_ctrl);
        // The line shows the position asked for while the caret is held to the text: with
        // "ab\ncd", position 99 is recorded as 99 and the caret becomes 5, one past the last
        // character.
        caret = std::min(position, content.size());
        if (set_focus_to_text_ctrl) focused = true;
    }
    structured_text::TextRange get_selection_range() override {
        // With no selection the result is an empty range at the caret, so callers can use its
        // start as the current position.
        return selection.value_or(structured_text::TextRange(caret, caret));
    }
    void select_text(std::size_t fpos, std::size_t tpos) override {
        record("select_text", fpos, tpos);
        // The range is stored as given, without clamping, and the caret does not move.
        selection = structured_text::TextRange(fpos, tpos);
    }
    void unselect_text() override {
        record("unselect_text");
        selection.reset();
    }
    std::u32string get_text_by_range(std::size_t start, std::optional<std::size_t> end) override {
        // The end is clamped to the text and a missing end means up to its end. The check below
        // then covers a start at or past the stop, where `substr` could throw or the length would
        // wrap around.
        const std::size_t stop = std::min(end.value_or(content.size()), content.size());
        return start >= stop ? std::u32string() : content.substr(start, stop - start);
    }
    std::pair<std::size_t, std::size_t> get_containing_line(std::size_t pos) override {
        pos = std::min(pos, content.size());
        // The search starts one before `pos` because a newline belongs to the line it ends. In
        // "ab\ncd", position 2 is the newline and gives {0, 2}, while position 4 gives {3, 5}.
        // Position 0 is handled apart since `pos - 1` would wrap.
        const auto before = pos == 0 ? std::u32string::npos : content.rfind(U'\n', pos - 1);
        const std::size_t start = before == std::u32string::npos ? 0 : before + 1;
        const auto after = content.find(U'\n', pos);
        return {start, after == std::u32string::npos ? content.size() : after};
    }
    std::size_t get_line_number(std::optional<std::size_t> pos) override {
        const std::size_t at = std::min(pos.value_or(caret), content.size());
        return 1 + static_cast<std::size_t>(
                       std::count(content.begin(), content.begin() + static_cast<long>(at), U'\n'));
    }
    std::size_t get_start_of_line(std::size_t line_number) override {
        std::size_t start = 0;
        for (std::size_t line = 1; line < line_number; ++line) {
            const auto next = content.find(U'\n', start);
            if (next == std::u32string::npos) return start;
            start = next + 1;
        }
        return start;
    }
    std::size_t get_last_position() override { return content.size(); }
    bool is_empty() override { return content.empty(); }
    void highlight_range(std::size_t start, std::size_t end) override {
        record("highlight_range", start, end);
        highlights.emplace_back(start, end);
    }
    void underline_range(std::size_t start, std::size_t end, bool enable) override {
        record("underline_range", start, end, enable);
    }
    void clear_highlight(std::size_t start, std::optional<std::size_t> end) override {
        record("clear_highlight", start, end ? fmt::to_string(*end) : "None");
        // The range is only recorded; the whole list is emptied whatever its bounds.
        highlights.clear();
    }
    void apply_text_styles(const structured_text::StyleInfo& styles) override {
        record("apply_text_styles", styles.size());
    }
    void go_to_position(std::size_t start_pos, std::optional<std::size_t> end_pos) override {
        record("go_to_position", start_pos, end_pos ? fmt::to_string(*end_pos) : "None");
        // `end_pos` appears in the recorded line but selects nothing. Unlike
        // `set_insertion_point`, this takes the focus without being asked.
        caret = std::min(start_pos, content.size());
        focused = true;
    }
    void go_to_webpage(const std::string& url) override { record("go_to_webpage", url); }
    void navigate_to_structural_element(structured_text::SemanticElementType element_type,
                                        bool forward) override {
        // The element type is written as its enum number, so expected lines must use the number
        // and not the name.
        record("navigate_to_structural_element", static_cast<int>(element_type), forward);
    }

    std::optional<std::string> get_text_from_user(const std::string& title_text,
                                                  const std::string& label,
                                                  const std::string& value) override {
        record("get_text_from_user", title_text, label, value);
        return pop(text_answers);
    }
    std::optional<std::string> get_password_from_user() override {
        record("get_password_from_user");
        return pop(password_answers);
    }
    MessageAnswer notify_user(const std::string& title_text, const std::string& message,
                              MessageIcon icon) override {
        record("notify_user", title_text, message);
        // The icon goes to its own list because the recorded line holds only title and message.
        message_icons.push_back(icon);
        return message_answer;
    }
    bool get_confirmation_from_user(const std::string& title_text, const std::string& message,
                                    MessageIcon) override {
        record("get_confirmation_from_user", title_text, message);
        if (confirmation_answers.empty()) return false;
        const bool answer = confirmation_answers.front();
        confirmation_answers.pop_front();
        return answer;
    }
    std::optional<std::size_t> get_choice_from_user(
        const std::string& title_text, const std::string& label,
        const std::vector<std::string>& choices) override {
        // Choices are joined into one argument, so "a" and "b" read as "a|b" at the end of the
        // line.
        record("get_choice_from_user", title_text, label,
               fmt::format("{}", fmt::join(choices, "|")));
        return pop(choice_answers);
    }
    void notify_invalid_action() override { record("notify_invalid_action"); }
    void show_html_dialog(const std::string& markup, const std::string& title_text) override {
        record("show_html_dialog", markup, title_text);
    }

  private:
    template <class T>
    static std::optional<T> pop(std::deque<std::optional<T>>& answers) {
        if (answers.empty()) return std::nullopt;
        // The answer is moved out before `pop_front` destroys the element it came from.
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }

    template <class... Args>
    void record(std::string_view name, const Args&... args) {
        // Arguments are joined with ", " and strings get no quotes or escapes, so a comma inside a
        // text looks like a separator. Two arguments 3 and 7 for `select_text` give
        // "select_text(3, 7)"; none gives "name()".
        std::string line = fmt::format("{}(", name);
        bool first = true;
        ((line += (first ? "" : ", ") + fmt::to_string(args), first = false), ...);
        line += ')';
        calls.push_back(std::move(line));
    }
};

}  // namespace lexivore::testing
