/*
 * Runs the annotation commands, the jumps between records, the caret cues and the painting of
 * marks on the current page. A command reads the caret or selection from the view, queries or
 * changes records through the annotators, then announces the outcome and queues the matching style
 * change. Command bodies run inside `guarded_command`, which turns a database failure into an
 * error box, while jumps, cues and styling let it pass to their caller. Cue output and painting go
 * through `defer_`, so they happen after the event being handled. References to the annotators
 * must not be kept past `clear_annotators`.
 */
#include "lexivore/annotation/annotation_controller.h"

#include <algorithm>

#include "lexivore/announce.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/errors.h"
#include "lexivore/logger.h"
#include "lexivore/signals.h"
#include "lexivore/utils/text.h"

namespace lexivore::annotation {

namespace {
constexpr std::string_view kSection = "annotation";

// Both ends count: for a line (10, 20) positions 10 and 20 match and 21 does not, and an empty
// line (15, 15) matches 15. The bounds are cast to signed because a negative position cast to
// unsigned would become a huge one.
bool on_line(std::int64_t position, const std::pair<std::size_t, std::size_t>& line) {
    // The line's end (before its break) belongs to it: a bookmark made there, or on an empty
    // line, is found again by the toggle and the cues.
    return position >= static_cast<std::int64_t>(line.first) &&
           position <= static_cast<std::int64_t>(line.second);
}

// Database failures (a locked file, a full disk) end the command with their message; the
// write rolled back, so nothing is half saved.
template <class F>
void guarded_command(F&& body, const std::function<void(const std::string&)>& show) {
    try {
        body();
    } catch (const database::DatabaseError& error) {
        // Other exception types are not caught here and reach the caller of the command.
        log_exception(*get_logger("annotation"), "An annotation command failed", error);
        show(error.what());
    }
}
}  // namespace

// The constructor's default `settings` function is this one, called again at each use, so the
// controller itself holds no copy that could go stale.
AnnotationSettings AnnotationSettings::load() {
    AnnotationSettings s;
    s.use_visuals = config::get_or(kSection, "use_visuals", true);
    s.select_bookmarked_line_on_jumping =
        config::get_or(kSection, "select_bookmarked_line_on_jumping", true);
    s.speak_bookmarks_on_jumping = config::get_or(kSection, "speak_bookmarks_on_jumping", true);
    s.audable_indication_of_annotations_when_navigating_text =
        config::get_or(kSection, "audable_indication_of_annotations_when_navigating_text", true);
    s.spoken_indication_of_annotations_when_navigating_text =
        config::get_or(kSection, "spoken_indication_of_annotations_when_navigating_text", true);
    return s;
}

// The caret being inside a highlight takes precedence over the line merely containing one, so the
// two phrases don't appear together. A cue with nothing set gives an empty string.
std::string CaretCue::words() const {
    std::vector<std::string> words;
    if (bookmark) words.push_back(_("Bookmarked"));
    if (highlight) {
        words.push_back(_("Highlighted"));
    } else if (line_has_highlight) {
        words.push_back(_("Line contains highlight"));
    }
    if (comment) words.push_back(_("Has comment"));
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
    return out;
}

// Keeps a reference to the reader, which must outlive the controller. No annotator is made here,
// so no book needs to be open yet.
AnnotationController::AnnotationController(EBookReader& reader, Defer defer, PlaySound play,
                                           std::function<AnnotationSettings()> settings)
    : reader_(reader),
      defer_(std::move(defer)),
      play_(std::move(play)),
      settings_(std::move(settings)) {}

// An annotator stores just the reader and looks up the book at each query, so making one reads no
// records.
Bookmarker& AnnotationController::bookmarker() {
    if (!bookmarker_) bookmarker_.emplace(reader_);
    return *bookmarker_;
}
NoteTaker& AnnotationController::note_taker() {
    if (!note_taker_) note_taker_.emplace(reader_);
    return *note_taker_;
}
Quoter& AnnotationController::quoter() {
    if (!quoter_) quoter_.emplace(reader_);
    return *quoter_;
}
// Destroys the annotators; the next call of an accessor makes a new one. A reference obtained
// earlier dangles after this.
void AnnotationController::clear_annotators() {
    bookmarker_.reset();
    note_taker_.reset();
    quoter_.reset();
}

void AnnotationController::show_error(const std::string& message) {
    view().notify_user(_("Error"), message, View::MessageIcon::Error);
}

// `add_note` treats no answer and an empty answer alike: nothing is stored.
std::optional<std::string> AnnotationController::ask_comment_text() {
    return view().get_text_from_user(_("New Comment"), _("Comment:"));
}

// Runs after the record is stored, since tags are linked by its id; cancelling here leaves the
// record in place without tags. Whatever is not a Comment goes to `Quoter`, so callers must pass
// Comment or Highlight.
void AnnotationController::ask_and_add_tags(AnnotationKind kind, std::int64_t item_id,
                                            const std::string& title) {
    const auto answer = view().get_text_from_user(title, _("Tags:"));
    if (!answer || answer->empty()) return;
    const auto tags = split_tags(*answer);
    if (kind == AnnotationKind::Comment) {
        NoteTaker::add_tags(item_id, tags);
    } else {
        Quoter::add_tags(item_id, tags);
    }
}

// Commands

void AnnotationController::add_bookmark(const std::optional<std::string>& name) {
    // Suppose the caret is at 52 on a line spanning 40 to 60 that has a bookmark at 45. Without a
    // name the bookmark at 45 is removed and the command ends; with a name it is removed and a new
    // one is made at 52.
    guarded_command(
        [&] {
            const std::size_t caret = view().get_insertion_point();
            const auto line = view().get_containing_line(caret);
            bool removed = false;
            // `get_for_page` returns its own vector, so deleting records inside the loop does not
            // disturb the iteration. The loop has no early exit, so several bookmarks on the line
            // all go.
            for (const auto& bookmark : bookmarker().get_for_page()) {
                if (!on_line(bookmark.position, line)) continue;
                Bookmarker::remove(bookmark.id);
                style_bookmark(static_cast<std::size_t>(bookmark.position), false);
                removed = true;
            }
            if (removed && !name) {
                announce(_("Bookmark removed"));
                return;
            }
            Bookmark fields;
            fields.title = name.value_or("");
            fields.position = static_cast<std::int64_t>(caret);
            bookmarker().create(fields);
            announce(_("Bookmark Added"));
            // Queued after the removals above, so the underline they clear on this same line is
            // put back.
            style_bookmark(caret, true);
        },
        [this](const std::string& m) { show_error(m); });
}

void AnnotationController::add_named_bookmark() {
    const auto name = view().get_text_from_user(_("Add Named Bookmark"), _("Bookmark name:"));
    // An empty name must stop here: `add_bookmark` would take it as a given name and replace the
    // line's bookmark with an untitled one instead of toggling.
    if (!name || name->empty()) return;
    add_bookmark(*name);
}

void AnnotationController::add_note(bool tag) {
    guarded_command(
        [&] {
            // Caret and selection are read before the text prompt opens, so the comment belongs to
            // the place where the command was given.
            const std::size_t caret = view().get_insertion_point();
            const auto selection = view().get_selection_range();
            // Both stay unset when nothing is selected; `overlaps` then leaves out its same-range
            // test and checks the caret alone.
            std::optional<std::size_t> start, end;
            if (selection.start != selection.stop) {
                start = selection.start;
                end = selection.stop;
            }
            // Checked before asking for the text, so the user doesn't type a comment that is then
            // refused. With a comment on 10 to 20, a caret at 15 is refused even without a
            // selection.
            if (note_taker().overlaps(start, end, reader_.current_page(), caret)) {
                show_error(_("Another note is currently overlapping the selected position."));
                return;
            }
            const auto text = ask_comment_text();
            if (!text || text->empty()) return;
            Note fields;
            fields.content = *text;
            fields.position = static_cast<std::int64_t>(caret);
            // A comment on a selection stores both the caret and the range; without a range, the
            // caret position alone places it.
            if (start) {
                fields.start_pos = static_cast<std::int64_t>(*start);
                fields.end_pos = static_cast<std::int64_t>(*end);
            }
            const auto note = note_taker().create(fields);
            style_comment(caret);
            if (tag) ask_and_add_tags(AnnotationKind::Comment, note.id, _("Tag Comment"));
        },
        [this](const std::string& m) { show_error(m); });
}

// Compares the selection with the page's highlights one by one, and the first that fits a case
// decides and ends the command. Against a highlight of 10 to 20, selecting 10 to 20 removes it, 12
// to 18 is refused as already highlighted, and 15 to 25 extends it to 10 to 25. If no case fits, a
// new highlight is stored.
void AnnotationController::quote_selection(bool tag) {
    guarded_command(
        [&] {
            const auto selection = view().get_selection_range();
            if (selection.start == selection.stop) {
                announce(_("No selection"));
                return;
            }
            const auto s = static_cast<std::int64_t>(selection.start);
            const auto e = static_cast<std::int64_t>(selection.stop);
            for (const auto& quote : quoter().get_for_page()) {
                if (quote.start_pos == s && quote.end_pos == e) {
                    Quoter::remove(quote.id);
                    style_highlight(selection.start, selection.stop, false);
                    announce(_("Highlight removed"));
                    return;
                }
                if (quote.start_pos < s && quote.end_pos > e) {
                    announce(_("Already highlighted"));
                    view().notify_invalid_action();
                    return;
                }
                // The bounds are inclusive, so touching ranges join: selecting 20 to 30 next to a
                // highlight of 10 to 20 gives 10 to 30.
                const bool start_inside = quote.start_pos <= s && s <= quote.end_pos;
                const bool end_inside = quote.start_pos <= e && e <= quote.end_pos;
                // True when exactly one end of the selection lies in the highlight. The outer end
                // of each then forms the joined range: selecting 5 to 12 against 10 to 20 gives 5
                // to 20.
                if (start_inside != end_inside) {
                    const std::int64_t new_start = start_inside ? quote.start_pos : s;
                    const std::int64_t new_end = start_inside ? e : quote.end_pos;
                    // The stored text follows the joined range, so lists and exports show it whole.
                    const auto content = utils::utf32_to_utf8(view().get_text_by_range(
                        static_cast<std::size_t>(new_start), static_cast<std::size_t>(new_end)));
                    // The existing record is changed rather than replaced, so it keeps its id.
                    Quoter::update(quote.id, [&](Quote& q) {
                        q.start_pos = new_start;
                        q.end_pos = new_end;
                        q.content = content;
                    });
                    style_highlight(static_cast<std::size_t>(new_start),
                                    static_cast<std::size_t>(new_end));
                    announce(_("Highlight extended"));
                    return;
                }
            }
            Quote fields;
            fields.content =
                utils::utf32_to_utf8(view().get_text_by_range(selection.start, selection.stop));
            fields.start_pos = s;
            fields.end_pos = e;
            const auto quote = quoter().create(fields);
            announce(_("Selection highlighted"));
            style_highlight(selection.start, selection.stop);
            if (tag) ask_and_add_tags(AnnotationKind::Highlight, quote.id, _("Tag Highlight"));
        },
        [this](const std::string& m) { show_error(m); });
}

// Jumps

void AnnotationController::jump(AnnotationKind kind, bool backward) {
    // With no document ready the jump ends silently; the annotators would throw without an open
    // book.
    if (!reader_.ready()) return;
    // Comes before the caret is read, so the search starts from the insertion point that remains
    // once the selection is gone.
    if (kind == AnnotationKind::Highlight) view().unselect_text();
    const long long page = reader_.current_page();
    const std::size_t caret = view().get_insertion_point();
    // Reports the new reading position to listeners, then plays the sound. Callers put the words
    // in `text`, in `prefix` or in both.
    const auto send = [&](std::size_t position, std::optional<std::string> text,
                          std::optional<std::string> prefix) {
        signals::reading_position_change.send(
            view().as_sender(),
            signals::ReadingPositionChange{position, std::move(prefix), std::move(text)});
        play_("navigation");
    };
    const auto none = [&](std::string message) {
        announce(message);
        play_("invalid");
    };
    switch (kind) {
        case AnnotationKind::Bookmark: {
            // The search is strict about the position, so a bookmark exactly at the caret is
            // passed over and repeated jumps move on. With bookmarks at 5 and 30 and the caret at
            // 5, the next one is 30, before those on later pages.
            auto found = backward ? bookmarker().get_first_before(page, caret)
                                  : bookmarker().get_first_after(page, caret);
            if (!found) {
                return none(backward ? _("No previous bookmark") : _("No next bookmark"));
            }
            const auto position = static_cast<std::size_t>(found->position);
            // The page must be shown first, because the line lookup and the selection below work
            // on the view's current text.
            reader_.go_to_page(found->page_number, position);
            if (settings_().select_bookmarked_line_on_jumping) {
                const auto line = view().get_containing_line(position);
                view().select_text(line.first, line.second);
            }
            std::string message = _("Bookmark");
            if (!found->title.empty()) message += ": " + found->title;
            const bool speak = settings_().speak_bookmarks_on_jumping;
            // With speech turned off `text` is empty, but `prefix` still carries the bookmark's
            // words.
            send(position, speak ? std::optional<std::string>(message) : std::nullopt, message);
            return;
        }
        case AnnotationKind::Comment: {
            auto found = backward ? note_taker().get_first_before(page, caret)
                                  : note_taker().get_first_after(page, caret);
            if (!found) return none(backward ? _("No previous comment") : _("No next comment"));
            std::size_t position = static_cast<std::size_t>(found->position);
            // A comment with a range is reported at the end of that range and the range is
            // selected; one without is reported at its stored position, with nothing selected.
            if (found->start_pos && found->end_pos) {
                position = static_cast<std::size_t>(*found->end_pos);
                reader_.go_to_page(found->page_number, position);
                view().select_text(static_cast<std::size_t>(*found->start_pos), position);
            } else {
                reader_.go_to_page(found->page_number, position);
            }
            send(position,
                 i18n::fill_placeholders(_("Comment: {comment}"),
                                         fmt::arg("comment", found->content)),
                 std::nullopt);
            return;
        }
        case AnnotationKind::Highlight: {
            auto found = backward ? quoter().get_first_before(page, caret)
                                  : quoter().get_first_after(page, caret);
            if (!found) {
                return none(backward ? _("No previous highlight") : _("No next highlight"));
            }
            const auto start = static_cast<std::size_t>(found->start_pos);
            reader_.go_to_page(found->page_number, start);
            view().select_text(start, static_cast<std::size_t>(found->end_pos));
            send(start, _("Highlight"), std::nullopt);
            return;
        }
    }
}

// Cues

CaretCue AnnotationController::cue_at(std::size_t position) {
    // The three kinds are matched differently: a bookmark by line, a highlight by position or by
    // its start on the line, a comment by its range or, lacking one, by line. Each loop stops at
    // its first match.
    CaretCue cue;
    const auto line = view().get_containing_line(position);
    const auto pos = static_cast<std::int64_t>(position);
    for (const auto& bookmark : bookmarker().get_for_page()) {
        if (on_line(bookmark.position, line)) {
            cue.bookmark = true;
            break;
        }
    }
    for (const auto& quote : quoter().get_for_page()) {
        // The end is exclusive. For a highlight of 10 to 20, position 19 is inside and 20 is not;
        // at 20 the test below can still report it if 10 is on the same line.
        if (quote.start_pos <= pos && pos < quote.end_pos) {
            cue.highlight = true;
            break;
        }
        if (on_line(quote.start_pos, line)) {
            cue.line_has_highlight = true;
            break;
        }
    }
    for (const auto& note : note_taker().get_for_page()) {
        // Here the end of the range is inclusive, so the position reported by a jump to the
        // comment still gives its cue.
        const bool ranged = note.start_pos && note.end_pos;
        if ((ranged && *note.start_pos <= pos && pos <= *note.end_pos) ||
            (!ranged && on_line(note.position, line))) {
            cue.comment = true;
            break;
        }
    }
    return cue;
}

void AnnotationController::give_cue(const CaretCue& cue) {
    if (!cue.any()) return;
    // Read once, so the sound and the words follow the same set of values.
    const auto settings = settings_();
    if (settings.audable_indication_of_annotations_when_navigating_text) play_("navigation");
    if (settings.spoken_indication_of_annotations_when_navigating_text) announce(cue.words());
}

// Control positions are one higher than document positions: 1 means position 0, and 0 gives -1 and
// is ignored.
void AnnotationController::on_caret(long control_position) {
    const long position = control_position - 1;
    if (position < 0 || !reader_.ready()) return;
    const auto cue = cue_at(static_cast<std::size_t>(position));
    if (!cue.any()) return;
    // The cue is copied into the queued work, but `this` is a plain pointer, so the controller
    // must still exist when the work runs.
    defer_([this, cue] { give_cue(cue); });
}

// Styles

bool AnnotationController::style_current_page() {
    if (!reader_.ready()) return false;
    for (const auto& bookmark : bookmarker().get_for_page())
        style_bookmark(static_cast<std::size_t>(bookmark.position));
    for (const auto& quote : quoter().get_for_page())
        style_highlight(static_cast<std::size_t>(quote.start_pos),
                        static_cast<std::size_t>(quote.end_pos));
    // Kept in a variable because the result depends on it: true when the page has comments.
    // Without a ready document the result is false.
    const auto notes = note_taker().get_for_page();
    for (const auto& note : notes) style_comment(static_cast<std::size_t>(note.position));
    return !notes.empty();
}

// A mark that meets the range is painted again in full, not just the part inside. For [20, 30), a
// bookmarked line of 10 to 20 qualifies because a line includes its end, while a highlight of 10
// to 20 does not.
void AnnotationController::restore_marks(std::size_t start, std::size_t end) {
    if (!reader_.ready()) return;
    for (const auto& bookmark : bookmarker().get_for_page()) {
        const auto line = view().get_containing_line(static_cast<std::size_t>(bookmark.position));
        if (line.first < end && line.second >= start) {
            style_bookmark(static_cast<std::size_t>(bookmark.position));
        }
    }
    for (const auto& quote : quoter().get_for_page()) {
        if (static_cast<std::size_t>(quote.start_pos) < end &&
            static_cast<std::size_t>(quote.end_pos) > start) {
            style_highlight(static_cast<std::size_t>(quote.start_pos),
                            static_cast<std::size_t>(quote.end_pos));
        }
    }
}

// Records made on a page whose text has since changed may lie past its end: such marks are
// clipped to the text, or dropped when nothing of them is left.
void AnnotationController::style_bookmark(std::size_t position, bool enable) {
    // The setting is read at the time of the call; work already queued runs even if visuals are
    // turned off afterwards.
    if (!settings_().use_visuals) return;
    View& v = view();
    // The view is captured by reference and must outlive the queued work. The bounds test sits
    // inside because the text can change before it runs.
    defer_([&v, position, enable] {
        if (position > v.get_last_position()) return;
        const auto line = v.get_containing_line(position);
        v.underline_range(line.first, line.second, enable);
    });
}

void AnnotationController::style_highlight(std::size_t start, std::size_t end, bool enable) {
    if (!settings_().use_visuals) return;
    View& v = view();
    // With the last position at 100, a range of 90 to 120 is clipped to 90 to 100, and one
    // starting at 100 is dropped. Clearing uses the same clipped range as painting.
    defer_([&v, start, end, enable] {
        const std::size_t last = v.get_last_position();
        if (start >= last || start >= end) return;
        const std::size_t stop = std::min(end, last);
        if (enable) {
            v.highlight_range(start, stop);
        } else {
            v.clear_highlight(start, stop);
        }
    });
}

// Empty on purpose of both arguments: `add_note` and `style_current_page` call it as they do for
// the other kinds, with no effect on the view.
void AnnotationController::style_comment(std::size_t, bool) {}

}  // namespace lexivore::annotation
