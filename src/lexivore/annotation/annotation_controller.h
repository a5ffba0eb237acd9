// What the annotation commands, jumps and cues do, free of the window: it works on the reader
// and its `View`, so it is tested with a recording view. The service binds it to the keys, the
// menu and the caret event.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lexivore/annotation/annotator.h"

namespace lexivore::annotation {

// The settings of the "annotation" section the rules read.
struct AnnotationSettings {
    bool use_visuals = true;
    bool select_bookmarked_line_on_jumping = true;
    bool speak_bookmarks_on_jumping = true;
    bool audable_indication_of_annotations_when_navigating_text = true;
    bool spoken_indication_of_annotations_when_navigating_text = true;

    // The stored values (each true when unset).
    static AnnotationSettings load();
};

// What the caret's line carries.
struct CaretCue {
    bool bookmark = false;
    bool highlight = false;
    bool line_has_highlight = false;
    bool comment = false;

    bool any() const { return bookmark || highlight || line_has_highlight || comment; }
    // "Bookmarked Highlighted Has comment" and the like.
    std::string words() const;
};

enum class AnnotationKind { Bookmark, Comment, Highlight };

class AnnotationController {
  public:
    // `defer` runs work after the current event (the GUI thread's next turn); `play` plays a
    // named sound. Tests pass recorders.
    using Defer = std::function<void(std::function<void()>)>;
    using PlaySound = std::function<void(std::string_view)>;

    AnnotationController(EBookReader& reader, Defer defer, PlaySound play,
                         std::function<AnnotationSettings()> settings = &AnnotationSettings::load);
    virtual ~AnnotationController() = default;

    EBookReader& reader() const { return reader_; }
    View& view() const { return reader_.view(); }

    // The annotators of the open book, made on first use; dropped when it is unloaded.
    Bookmarker& bookmarker();
    NoteTaker& note_taker();
    Quoter& quoter();
    void clear_annotators();

    // Ctrl-B (no name) toggles the bookmark of the caret's line; a name replaces the bookmarks
    // of the line with a named one.
    void add_bookmark(const std::optional<std::string>& name = std::nullopt);
    void add_named_bookmark();
    void add_note(bool tag);
    void quote_selection(bool tag);

    // F2, F8, F9: the next or previous annotation from the current page and caret.
    void jump(AnnotationKind kind, bool backward);

    // What the line of the document position carries (three queries of the current page).
    CaretCue cue_at(std::size_t position);
    // Sound and words of a cue, as the settings ask.
    void give_cue(const CaretCue& cue);
    // The caret event at a control position: the cue is taken now and given after the event.
    void on_caret(long control_position);

    // The current page's marks; whether the page has comments.
    bool style_current_page();
    // Paints again the marks of the current page that meet [start, end): for a caller that
    // cleared the styles of that range (the spoken paragraph of read-aloud).
    void restore_marks(std::size_t start, std::size_t end);

    // Underlines (or not) the line holding the position; nothing while visuals are off.
    void style_bookmark(std::size_t position, bool enable = true);
    void style_highlight(std::size_t start, std::size_t end, bool enable = true);
    // Comments are marked by sound only.
    void style_comment(std::size_t position, bool enable = true);

  protected:
    // The comment's text; a multi-line entry in the window.
    virtual std::optional<std::string> ask_comment_text();
    // An error message box titled "Error".
    void show_error(const std::string& message);

  private:
    void ask_and_add_tags(AnnotationKind kind, std::int64_t item_id, const std::string& title);

    EBookReader& reader_;
    Defer defer_;
    PlaySound play_;
    std::function<AnnotationSettings()> settings_;
    std::optional<Bookmarker> bookmarker_;
    std::optional<NoteTaker> note_taker_;
    std::optional<Quoter> quoter_;
};

}  // namespace lexivore::annotation
