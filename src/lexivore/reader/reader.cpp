/*
 * Holds the open document with its current page, active section and database records, and drives
 * the view to match. Page moves end in set_current_page, which updates the view and sends the page
 * signal. The records are found by content hash; for a long document the hash is computed in the
 * background, and on_content_hash fetches the records once it arrives. A book closed before that
 * leaves its place in late_positions_, and those places are written before the open book's records
 * are read. hash_generation_ tells the current document's answer from an outdated one.
 */
#include "lexivore/reader/reader.h"

#include <charconv>
#include <exception>

#include <fmt/format.h>

#include "lexivore/concurrency/concurrency_subcommand.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/database/document_identity.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/document/link_check.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/platforms/process.h"
#include "lexivore/reader/reader_table_view.h"
#include "lexivore/runtime.h"


namespace lexivore {

using document::DocumentUri;
using document::PaginationError;
using structured_text::SemanticElementType;
using structured_text::TextRange;

namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = get_logger("reader");
    return logger;
}

// An opener argument read as a whole number (absent: 0).
long long opener_integer(const DocumentUri& uri, std::string_view key) {
    const auto text = uri.openner_args.get_text(key);
    if (!text) return 0;
    long long value = 0;
    // from_chars stops at the first character that is no digit, so the end is checked too: "12a"
    // is refused and not read as 12.
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size()) {
        throw ValueError(fmt::format("Invalid {} in the document uri: {}", key, *text));
    }
    return value;
}

// The stop is outside the range: 5 to 9 holds positions 5 to 8.
bool holds(const TextRange& range, std::size_t position) {
    return range.start <= position && position < range.stop;
}

}  // namespace

// A null saver or hasher is replaced by the default one, so both pointers can be used without a
// check everywhere else.
EBookReader::EBookReader(View& view, std::unique_ptr<PositionSaver> position_saver,
                         std::unique_ptr<ContentHasher> content_hasher)
    : view_(view),
      position_saver_(position_saver ? std::move(position_saver)
                                     : std::make_unique<PositionSaver>()),
      content_hasher_(content_hasher ? std::move(content_hasher) : make_child_content_hasher()) {
    reset();
    // The pool stops without waiting at shutdown: what it has not written yet is written here.
    shutdown_connection_ = signals::app_shuttingdown.connect([this] {
        finish_late_hashes();
        flush_position_saves();
    });
}

// An exception leaving a destructor would end the program, so both steps catch and log. They are
// separate so that a failure with the late hashes does not keep the queued positions from being
// written.
EBookReader::~EBookReader() {
    try {
        drop_pending_identity();
        finish_late_hashes();
    } catch (const std::exception& e) {
        log_exception(*log(), "Failed to save the position of a closed book", e);
    }
    try {
        position_saver_->flush();
    } catch (const std::exception& e) {
        log_exception(*log(), "Failed to save current position", e);
    }
}

// Lays the saver's newest position over the cached record, so callers see the latest place without
// another query. The id check ignores a save that belongs to another book, and applied_save_ keeps
// the same save from being applied twice.
const std::optional<database::DocumentPositionInfo>& EBookReader::stored_document_info() {
    const auto saved = position_saver_->last_saved();
    if (stored_document_info_ && saved && saved != applied_save_ &&
        saved->record_id == stored_document_info_->id) {
        stored_document_info_->last_page = saved->page;
        stored_document_info_->last_position = saved->position;
    }
    applied_save_ = saved;
    return stored_document_info_;
}

void EBookReader::set_document(std::shared_ptr<document::BaseDocument> document,
                               std::optional<DocumentUri> original_uri) {
    if (!document) throw ValueError("No document to set");
    // Has to come before document_ is replaced: it may still need the old document's URI, page and
    // caret to keep its place.
    drop_pending_identity();
    stored_document_info_.reset();
    current_book_record_.reset();
    // What was saved up to now counts as applied, so an older save is not laid over the record
    // about to be read.
    applied_save_ = position_saver_->last_saved();
    ready_ = false;
    current_page_index_ = -1;
    active_section_.reset();

    document_ = std::move(document);
    // A document that fails half way is closed and cleared away, and the error still reaches the
    // caller.
    try {
        install_document(std::move(original_uri));
    } catch (...) {
        abandon_document();
        throw;
    }
}

void EBookReader::install_document(std::optional<DocumentUri> original_uri) {
    // The metadata comes first because the view title and the record lookup both use it.
    current_book_ = document_->metadata();
    set_view_parameters();

    if (original_uri) document_->set_uri(std::move(*original_uri));
    const DocumentUri uri = document_->uri();
    // Deferred means the document is shown now and its records are fetched when the hash arrives.
    // Until then stored_document_info_ stays empty.
    const bool deferred = uri.view_args.should_save_last_position() && defers_identity(uri);
    if (uri.view_args.should_save_last_position() && !deferred) {
        log()->debug("Retrieving last saved reading position from the database");
        // Both lookups share one hash, computed only when one of them needs it.
        database::ContentHash hash([doc = document_] { return doc->get_content_hash(); });
        look_up_records(hash);
    }

    // The index is -1 at this point, so page 0 counts as a change and the view gets filled. A
    // document with no pages throws here.
    set_current_page(0);
    // Only a page or a position is a jump; a reading mode or a fallback alone keeps the
    // last saved position.
    opened_at_jump_ = uri.openner_args.contains("page") || uri.openner_args.contains("position");
    if (opened_at_jump_) {
        go_to_opener_position(uri);
    } else if (stored_document_info_ && config::get_or<bool>("general", "open_with_last_position", true)) {
        restore_last_position();
    }

    if (!active_section_) {
        // Single-page documents: the section at the caret, quietly.
        if (auto* single = dynamic_cast<document::SinglePageDocument*>(document_.get())) {
            active_section_ = single->get_section_at_position(view_.get_insertion_point());
        }
    }
    ready_ = true;
    if (deferred) {
        identity_pending_ = true;
        // The place shown at the open is noted so that on_content_hash can later tell whether the
        // reader has moved.
        shown_page_ = current_page_index_;
        shown_position_ = view_.get_insertion_point();
        // The callback carries its own number. Closing this document or opening another raises
        // hash_generation_, and the answer then no longer matches and is ignored.
        const auto generation = ++hash_generation_;
        content_hasher_->start(*document_, [this, generation](std::optional<std::string> hash) {
            on_content_hash(generation, std::move(hash));
        });
    }
    signals::reader_book_loaded.send(this);
}

// Waiting pays off only for a paged document of at least kDeferredHashFromPages pages whose hash
// is not yet known. The records are asked last, after the checks that need only the document.
bool EBookReader::defers_identity(const DocumentUri& uri) {
    if (document_->content_hash_known() || document_->is_single_page_document()) return false;
    if (document_->page_count() < kDeferredHashFromPages) return false;
    return database::records_need_content_hash(uri);
}

void EBookReader::look_up_records(database::ContentHash& hash) {
    const database::DocumentIdentity identity{document_->uri(), current_book_.title, hash};
    current_book_record_ = database::find_or_create_book(identity);
    stored_document_info_ = database::find_or_create_position_info(identity);
}

void EBookReader::on_content_hash(std::uint64_t generation, std::optional<std::string> hash) {
    if (generation != hash_generation_ || !identity_pending_ || !document_) return;
    // Places of books closed earlier are still waiting, and one of them may belong to this same
    // book. The hash is held until they are written, or the lookup would read a record that lacks
    // the newer place.
    if (!late_positions_.empty()) {
        held_hash_.emplace(generation, std::move(hash));
        return;
    }
    held_hash_.reset();
    // Cleared before the lookup, so a failed lookup leaves the reader without records but no
    // longer waiting.
    identity_pending_ = false;
    document_->set_content_hash(hash);
    try {
        auto known = database::ContentHash::known(std::move(hash));
        look_up_records(known);
    } catch (const std::exception& e) {
        log_exception(*log(), "Failed to retrieve the document's records", e);
        // The waiters are dropped without a call, since the records they wait for will not come.
        identity_waiters_.clear();
        return;
    }
    // A place the reader reached meanwhile wins over the stored one.
    const bool moved = current_page_index_ != shown_page_ ||
                       view_.get_insertion_point() != shown_position_;
    if (!opened_at_jump_ && !moved &&
        config::get_or<bool>("general", "open_with_last_position", true)) {
        // Late: the reader may have gone to the table of contents meanwhile.
        restore_last_position(false);
    } else {
        // Until now there was no record to save to, and save_current_position did nothing. This
        // stores the place reached in the meantime.
        save_current_position();
    }
    // The list is moved out first, so a waiter that adds to identity_waiters_ or clears it cannot
    // upset the loop. One failing waiter does not stop the next.
    auto waiters = std::move(identity_waiters_);
    identity_waiters_.clear();
    for (auto& waiter : waiters) {
        try {
            waiter();
        } catch (const std::exception& e) {
            log_exception(*log(), "Failed to use the document's records", e);
        }
    }
}

// Runs fn at once when no hash is awaited, else after the records are read. fn is not called at
// all when no document is open, when the document is closed before the hash comes, or when the
// lookup fails, so nothing essential may depend on it.
void EBookReader::when_identity_known(std::function<void()> fn) {
    if (!document_) return;
    if (identity_pending_) {
        identity_waiters_.push_back(std::move(fn));
    } else {
        fn();
    }
}

void EBookReader::abandon_document() {
    // Half installed, it would leave a page shown with the reader not ready: nothing stays.
    try {
        document_->close();
    } catch (const std::exception& e) {
        log_exception(*log(), "An exception was raised while closing the eBook", e);
    }
    reset();
    signals::reader_book_unloaded.send(this);
}

void EBookReader::set_view_parameters() {
    view_.set_title(get_view_title(true));
    view_.set_text_direction(i18n::is_rtl(document_->language()));
    view_.add_toc_tree(document_->toc_tree());
}

void EBookReader::go_to_opener_position(const DocumentUri& uri) {
    const long long page = opener_integer(uri, "page");
    const long long position = opener_integer(uri, "position");
    // The sign is checked before the cast, which would turn -1 into a huge offset. The page needs
    // no check here, as set_current_page refuses one out of range.
    if (position < 0)
        throw ValueError(fmt::format("Invalid position in the document uri: {}", position));
    go_to_page(page, static_cast<std::size_t>(position));
    view_.focus_content_view();
}

// Call it only with stored_document_info_ set. A bad saved place is logged and not passed on: page
// 300 in a book of 200 pages throws before the page changes, and the reader stays where it was.
void EBookReader::restore_last_position(bool set_focus) {
    log()->debug("Navigating to the last saved position.");
    try {
        const auto [page, position] = stored_document_info_->get_last_position();
        if (position < 0) throw ValueError(fmt::format("Invalid saved position {}", position));
        go_to_page(page, static_cast<std::size_t>(position), set_focus);
    } catch (const std::exception& e) {
        log_exception(*log(), "Failed to restore last saved reading position", e);
    }
}

// Runs through all its steps whatever fails: save, close, reset, signal. The first error is kept
// and thrown again at the very end, and only in debug mode.
void EBookReader::unload() {
    if (!document_) return;
    std::exception_ptr error;
    const auto keep = [&](const std::exception& e) {
        log_exception(*log(), "An exception was raised while closing the eBook", e);
        // current_exception finds the error because keep is called from inside a catch block;
        // elsewhere it would give null.
        if (!error) error = std::current_exception();
    };
    // A failed save must not keep the document open.
    try {
        // A reader that is not ready has no place worth saving, but positions queued earlier are
        // still written.
        if (ready()) {
            log()->debug("Saving current position.");
            save_current_position(true);
        } else {
            flush_position_saves();
        }
    } catch (const std::exception& e) {
        keep(e);
    }
    try {
        log()->debug("Closing current document.");
        document_->close();
    } catch (const std::exception& e) {
        keep(e);
    }
    reset();
    signals::reader_book_unloaded.send(this);
    if (error && app.debug) std::rethrow_exception(error);
}

// Ends the wait for the current document's hash. If the place can be kept for later, the hasher
// goes on working for it; otherwise it is cancelled. The document must still be set when this
// runs.
void EBookReader::drop_pending_identity() {
    if (identity_pending_) {
        bool kept = false;
        try {
            kept = keep_position_for_late_identity();
        } catch (const std::exception& e) {
            log_exception(*log(), "Failed to keep the position of a closed book", e);
        }
        if (!kept) content_hasher_->cancel();
    }
    identity_pending_ = false;
    held_hash_.reset();
    // From here on an answer for the old document no longer matches and is dropped by
    // on_content_hash.
    ++hash_generation_;
    identity_waiters_.clear();
}

// True means the place is now in late_positions_ and will be written once its hash is there, so
// the caller must leave the hasher running. False means there is nothing to keep or the hasher did
// not take the job.
bool EBookReader::keep_position_for_late_identity() {
    if (!document_ || current_page_index_ < 0) return false;
    const std::size_t caret = view_.get_insertion_point();
    // The place shown at the open is the stored one's to decide, not ours.
    const bool moved = current_page_index_ != shown_page_ || caret != shown_position_;
    // A place asked for by the URI is kept even if the reader never moved from it.
    if (!moved && !opened_at_jump_) return false;
    // Shared, because both the queue and the hasher's callback hold it, and the callback fills in
    // the hash later.
    auto late = std::make_shared<LatePosition>();
    late->uri = document_->uri();
    late->title = current_book_.title;
    late->page = current_page_index_;
    late->position = caret;
    if (held_hash_) {
        // Its hash came already and waits behind older books.
        late->arrived = true;
        late->hash = std::move(held_hash_->second);
        held_hash_.reset();
        content_hasher_->cancel();
    } else if (!content_hasher_->finish([this, late](std::optional<std::string> hash) {
                   late->arrived = true;
                   late->hash = std::move(hash);
                   save_late_positions();
               })) {
        return false;
    }
    late_positions_.push_back(std::move(late));
    return true;
}

// Works from the front and stops at the first place without an answer, so places are written in
// the order the books were closed. If A and then B were closed and B's hash comes first, B waits
// for A. With skip_unfinished the unanswered ones are dropped instead of waited for.
void EBookReader::save_late_positions(bool skip_unfinished) {
    while (!late_positions_.empty() && (skip_unfinished || late_positions_.front()->arrived)) {
        // Taken off the queue before the save, so a place that fails to save is logged and not
        // tried again.
        const auto late = std::move(late_positions_.front());
        late_positions_.pop_front();
        // An answer may also come without a hash; such a place is dropped.
        if (!late->arrived || !late->hash) continue;
        try {
            auto known = database::ContentHash::known(late->hash);
            const database::DocumentIdentity identity{late->uri, late->title, known};
            database::find_or_create_book(identity);
            const auto info = database::find_or_create_position_info(identity);
            // The same book open again with its records known holds a newer place.
            if (!identity_pending_ && stored_document_info_ && stored_document_info_->id == info.id)
                continue;
            // Written before the open book's records are read, and after what waits already.
            position_saver_->flush();
            position_saver_->save_now(
                {info.id, late->page, static_cast<std::int64_t>(late->position)});
        } catch (const std::exception& e) {
            log_exception(*log(), "Failed to save the position of a closed book", e);
        }
    }
    // The older places are done, so the open book's held hash can now be used.
    if (late_positions_.empty() && held_hash_) {
        // Moved into locals before the reset, which would otherwise destroy the values passed on.
        auto [generation, hash] = std::move(*held_hash_);
        held_hash_.reset();
        on_content_hash(generation, std::move(hash));
    }
}

void EBookReader::finish_late_hashes() {
    if (late_positions_.empty()) return;
    // Gives the hasher a last chance, bounded by kLateHashWait; the call below drops the places
    // still without a hash.
    content_hasher_->finish_now(kLateHashWait);
    save_late_positions(true);
}

void EBookReader::reset() {
    // Must stay first: it reads document_ and the page index, which the next lines clear.
    drop_pending_identity();
    document_.reset();
    stored_document_info_.reset();
    current_book_record_.reset();
    ready_ = false;
    current_page_index_ = -1;
    active_section_.reset();
    navigation_stack_.clear();
}

// Does nothing while the records are unknown, so it can be called at any time after the document
// is shown. With wait the value goes through save_now, otherwise through save.
void EBookReader::save_current_position(bool wait) {
    if (!document_ || !stored_document_info_ || current_page_index_ < 0) return;
    const PositionValue value{stored_document_info_->id, current_page_index_,
                              static_cast<std::int64_t>(view_.get_insertion_point())};
    if (wait) {
        position_saver_->save_now(value);
    } else {
        position_saver_->save(value);
    }
}

void EBookReader::flush_position_saves() { position_saver_->flush(); }

void EBookReader::set_current_page(long long value) {
    if (!document_) throw RuntimeError("No document is open");
    // Asking for the page already shown sends no signal and leaves the view alone.
    if (value == current_page_index_) return;
    const std::size_t count = document_->page_count();
    if (value < 0 || static_cast<std::size_t>(value) >= count) {
        throw PaginationError(fmt::format(
            "Page {} is out of range.Total number of pages in the document is: {}", value, count));
    }
    // The page is fetched before the index changes, so a failure here or in the range check leaves
    // the reader on its old page.
    const auto page = document_->get_page(static_cast<std::size_t>(value));
    current_page_index_ = value;
    // A single-page document holds many sections on one page, so the page cannot tell which one is
    // active.
    if (!document_->is_single_page_document()) set_active_section(page->section());
    view_.set_state_on_page_change(*page);
    signals::reader_page_changed.send(this, {.current = page.get(), .prev = nullptr});
}

void EBookReader::set_active_section(std::shared_ptr<document::Section> value) {
    // Clearing the section tells neither the view nor the listeners.
    if (!value) {
        active_section_.reset();
        return;
    }
    // Compared by identifier, not by pointer, so another object for the same section is no change.
    // Turning pages within one section therefore sends no section signal.
    if (active_section_ && active_section_->unique_identifier() == value->unique_identifier())
        return;
    active_section_ = std::move(value);
    if (document_ && document_->has_toc_tree()) view_.set_state_on_section_change(active_section_);
    signals::reader_section_changed.send(this, {.active = active_section_.get()});
}

std::shared_ptr<document::BasePage> EBookReader::get_current_page_object() {
    if (!document_ || current_page_index_ < 0) return nullptr;
    return document_->get_page(static_cast<std::size_t>(current_page_index_));
}

void EBookReader::go_to_page(long long page, std::size_t pos, bool set_focus_to_text_ctrl) {
    // The page comes first because pos is an offset within it. If the page is out of range this
    // throws and the caret stays put.
    set_current_page(page);
    view_.set_insertion_point(pos, set_focus_to_text_ctrl);
}

bool EBookReader::go_to_page_by_label(std::string_view label) {
    if (!document_) return false;
    std::shared_ptr<document::BasePage> page;
    try {
        // An unknown label is an ordinary answer here, false, and not an error.
        page = document_->get_page_number_from_page_label(label);
    } catch (const LookupError&) {
        return false;
    }
    go_to_page(static_cast<long long>(page->index()));
    return true;
}

bool EBookReader::go_to_next() {
    // Stepping past the end throws inside set_current_page and is swallowed; comparing the index
    // then tells whether anything moved. On the last of 10 pages, index 9, the step to 10 changes
    // nothing and the result is false.
    const long long before = current_page_index_;
    try {
        set_current_page(before + 1);
    } catch (const PaginationError&) {
    }
    return current_page_index_ != before;
}

bool EBookReader::go_to_prev() {
    const long long before = current_page_index_;
    try {
        set_current_page(before - 1);
    } catch (const PaginationError&) {
    }
    return current_page_index_ != before;
}

bool EBookReader::navigate(std::string_view to, std::string_view unit) {
    // A wrong word is a mistake in the calling code and throws even with no document open; false
    // means only that there was nowhere to go.
    if (to != "next" && to != "prev")
        throw ValueError(fmt::format("Unknown navigation direction {}", to));
    if (unit != "page" && unit != "section")
        throw ValueError(fmt::format("Unknown navigation unit {}", unit));
    if (!document_) return false;
    const bool forward = to == "next";
    if (unit == "page") {
        const long long target = current_page_index_ + (forward ? 1 : -1);
        // Refuses both -1 before the first page and the index after the last one.
        if (!document_->contains(target)) return false;
        const auto page = document_->get_page(static_cast<std::size_t>(target));
        // Page keys stop at a section border; the section keys cross it.
        if (forward ? page->is_first_of_section() : page->is_last_of_section()) return false;
        set_current_page(target);
        return true;
    }
    const auto before = active_section_;
    if (!before) return false;
    // From the root, forward goes down to its first child; from other sections the steps come from
    // simple_next and simple_prev.
    const auto target = (before->is_root() && forward) ? before->first_child()
                        : forward                      ? before->simple_next()
                                                       : before->simple_prev();
    if (!target) return false;
    set_active_section(target);
    // set_active_section keeps the old pointer when the target has the same identifier, so an
    // equal pointer means nothing changed.
    if (active_section_ == before) return false;
    go_to_first_of_section();
    return true;
}

void EBookReader::go_to_first_of_section(std::shared_ptr<document::Section> section) {
    if (!section) section = active_section_;
    // With no section given the active one is used. Without a pager there is no page to go to, and
    // the reader stays.
    if (!section || !section->pager) return;
    set_current_page(static_cast<long long>(section->pager->first));
}

void EBookReader::go_to_last_of_section(std::shared_ptr<document::Section> section) {
    if (!section) section = active_section_;
    if (!section || !section->pager) return;
    set_current_page(static_cast<long long>(section->pager->last));
}

void EBookReader::push_navigation_stack(std::size_t last_page, std::size_t start,
                                        std::optional<std::size_t> end) {
    navigation_stack_.push_back(NavigationEntry{last_page, SourceRange{start, end}});
}

void EBookReader::pop_navigation_stack() {
    if (navigation_stack_.empty()) {
        view_.notify_invalid_action();
        return;
    }
    // Copied, because pop_back destroys the element that a reference would point to.
    const NavigationEntry entry = navigation_stack_.back();
    navigation_stack_.pop_back();
    go_to_page(static_cast<long long>(entry.last_page));
    view_.go_to_position(entry.source_range.start, entry.source_range.end);
    send_position_change(entry.source_range.start);
}

void EBookReader::perform_wormhole_navigation(std::optional<std::size_t> page, std::size_t start,
                                              std::optional<std::size_t> end,
                                              std::optional<SourceRange> last_position) {
    // The page and the caret are read before the jump, which changes both.
    const long long noted = current_page_index_;
    const SourceRange left =
        last_position ? *last_position : SourceRange{view_.get_insertion_point(), std::nullopt};
    if (page) go_to_page(static_cast<long long>(*page));
    view_.go_to_position(start, end);
    send_position_change(start);
    // Pushed only after the jump has worked, so a target page that does not exist throws and
    // leaves no entry behind. From page 3 with the caret at 120, a jump to page 8 stores page 3
    // and start 120. The max keeps an index of -1 from becoming a huge page number.
    push_navigation_stack(static_cast<std::size_t>(std::max(noted, 0LL)), left.start, left.end);
}

void EBookReader::send_position_change(std::size_t position) {
    // The read-aloud service starts again from here.
    signals::reading_position_change.send(
        view_.as_sender(), {.position = position, .tts_speech_prefix = std::string()});
}

// Links are looked at before tables, so at a position inside both, the link is followed and the
// table is not shown.
void EBookReader::handle_special_action_for_position(std::size_t position) {
    const auto page = get_current_page_object();
    if (!page) return;
    const auto structure = page->semantic_structure();
    if (const auto links = structure.find(SemanticElementType::LINK); links != structure.end()) {
        for (const auto& range : links->second) {
            if (holds(range, position)) {
                navigate_to_link_by_range(range);
                return;
            }
        }
    }
    const auto tables = structure.find(SemanticElementType::TABLE);
    if (tables == structure.end()) return;
    try {
        // The table's place in the list is also the number by which the page is asked for its
        // markup.
        for (std::size_t index = 0; index < tables->second.size(); ++index) {
            if (holds(tables->second[index], position)) _show_table(page->get_table_markup(index));
        }
    } catch (const document::NotSupportedError&) {
    }
}

void EBookReader::navigate_to_link_by_range(const TextRange& link_range) {
    const auto page = get_current_page_object();
    if (!page) return;
    const auto target = page->get_link_for_text_range(link_range);
    if (!target) {
        log()->warn("Could not resolve link target: link_range=TextRange(start={}, stop={})",
                    link_range.start, link_range.stop);
        return;
    }
    if (target->is_external) {
        // An external target is opened only in the form allowed_link_url returns. If it returns
        // nothing, the target is logged and the user gets the invalid-action notice.
        if (const auto url = document::allowed_link_url(target->url)) {
            view_.go_to_webpage(*url);
        } else {
            log()->warn("Refused to open the link target {}", target->url);
            view_.notify_invalid_action();
        }
        return;
    }
    const std::size_t start = target->position ? target->position->start : 0;
    // A single-page document is addressed by offset alone, so a page in the target is ignored
    // there.
    const auto to_page = document_->is_single_page_document() ? std::nullopt : target->page;
    // The link's own range is stored as the place left, so going back lands on the link and not
    // just at the caret.
    perform_wormhole_navigation(to_page, start, std::nullopt,
                                SourceRange{link_range.start, link_range.stop});
}

std::optional<structured_text::ElementPosition> EBookReader::get_semantic_element(
    SemanticElementType element_type, bool forward, std::size_t anchor) {
    const auto page = get_current_page_object();
    if (!page) return std::nullopt;
    // Built anew from the current page at each call, so the search sees this page only and does
    // not run on to the next.
    const structured_text::TextStructureMetadata metadata(page->semantic_structure());
    return forward ? metadata.get_next_element_pos(element_type, anchor)
                   : metadata.get_prev_element_pos(element_type, anchor);
}

std::vector<TextRange> EBookReader::iter_semantic_ranges_for_elements_of_type(
    SemanticElementType element_type) {
    const auto page = get_current_page_object();
    if (!page) return {};
    const structured_text::TextStructureMetadata metadata(page->semantic_structure());
    const auto ranges = metadata.iter_ranges(element_type);
    // Copied into a vector of its own, so the result does not depend on the local metadata object.
    return {ranges.begin(), ranges.end()};
}

std::string EBookReader::_improve_table_markup(std::string_view markup) {
    return reader_table::improve_table_markup(markup);
}

void EBookReader::_show_table(const std::string& markup) {
    // The dialog title is taken from the improved markup, so this step comes first.
    const std::string improved = _improve_table_markup(markup);
    view_.show_html_dialog(improved, reader_table::table_view_title(improved));
}

// Starts from the metadata title, which the file name replaces if the setting asks for it and the
// document has a path. Title T and author A give "T — by A - " followed by the display name; with
// no author the middle part is left out.
std::string EBookReader::get_view_title(bool include_author) {
    std::string title = current_book_.title;
    if (document_ && config::get_or<bool>("general", "show_file_name_as_title", false)) {
        try {
            title = document_->get_file_system_path().stem().string();
        } catch (const document::DocumentIOError&) {
        }
    }
    if (include_author && !current_book_.author.empty()) {
        title = i18n::fill_placeholders(_("{title} — by {author}"), fmt::arg("title", title),
                                        fmt::arg("author", current_book_.author));
    }
    return title + " - " + std::string(AppIdentity::display_name);
}

// Unlike when_identity_known, this does not wait: if a hash is needed it is computed on the spot,
// even while one is pending in the background. The record is cached for the next call. The
// position record is not touched.
std::optional<database::Book> EBookReader::get_or_create_current_book_record() {
    if (current_book_record_) return current_book_record_;
    if (!document_) return std::nullopt;
    database::ContentHash hash([doc = document_] { return doc->get_content_hash(); });
    current_book_record_ =
        database::find_or_create_book({document_->uri(), current_book_.title, hash});
    return current_book_record_;
}

std::vector<std::string> EBookReader::new_instance_arguments(const DocumentUri& uri) {
    // Base64 leaves no spaces or quotes in the URI, so it stays one argument on the command line.
    return {"launcher", uri.base64_encode()};
}

void EBookReader::open_document_in_a_new_instance(const DocumentUri& uri) {
    run_subcommand_in_a_new_process(new_instance_arguments(uri));
}

std::vector<std::shared_ptr<const document::FormatInfo>> EBookReader::get_document_format_info() {
    return lexivore::get_document_format_info();
}

}  // namespace lexivore
