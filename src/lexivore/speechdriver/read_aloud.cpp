/*
 * Reads a document aloud page by page: each page's text becomes a queue of utterances, one per
 * paragraph, wrapped in encoded bookmarks, and the engine is given one utterance at a time.
 * Bookmarks come back on the engine's thread, are decoded there and posted to the GUI thread,
 * where an utterance's end mark sends the next one, paragraph marks move the caret and highlight,
 * and the page-end mark turns the page and starts over. A reset empties the queue and raises a
 * generation counter, so marks still waiting from abandoned speech are dropped. Text that must
 * come before a page is queued after the reset, and the page is then added without another.
 */
#include "lexivore/speechdriver/read_aloud.h"

#include <fmt/format.h>

#include <msgpack.hpp>
#include <sstream>

#include "lexivore/announce.h"
#include "lexivore/document/base_document.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader.h"
#include "lexivore/signals.h"
#include "lexivore/sounds.h"
#include "lexivore/utils/base64.h"
#include "lexivore/utils/text.h"

namespace lexivore::speechdriver {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("speechdriver.read_aloud");
    return *logger;
}
}  // namespace

// ---- bookmark payloads ----

std::string encode_bookmark(const SpeechBookmark& b) {
    // The bookmark travels through the engine as a plain string name, so the packed map is wrapped
    // in base64 to keep binary bytes out of it.
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> pk(buffer);
    // Counts the optional fields that are present, not those that are true, because a map header
    // must match the pairs that follow. A paragraph mark with a range gives 1 + 1 = 2 pairs, and
    // so does a page-begin mark whose isf is false.
    const std::uint32_t extra = (b.txr ? 1 : 0) + (b.isf ? 1 : 0) + (b.isl ? 1 : 0);
    pk.pack_map(1 + extra);
    pk.pack(std::string("t"));
    pk.pack(b.t);
    if (b.txr) {
        pk.pack(std::string("txr"));
        pk.pack_array(2);
        pk.pack(static_cast<std::uint64_t>(b.txr->first));
        pk.pack(static_cast<std::uint64_t>(b.txr->second));
    }
    if (b.isf) {
        pk.pack(std::string("isf"));
        pk.pack(*b.isf);
    }
    if (b.isl) {
        pk.pack(std::string("isl"));
        pk.pack(*b.isl);
    }
    return utils::base64_encode(std::string_view(buffer.data(), buffer.size()));
}

// Reports every decoding failure derived from std::exception as a ValueError, so
// on_bookmark_reached has one type to catch. Unknown keys are skipped, and absent optional fields
// stay unset.
SpeechBookmark decode_bookmark(std::string_view name) {
    try {
        const std::string bytes = utils::base64_decode(name);
        const auto handle = msgpack::unpack(bytes.data(), bytes.size());
        const msgpack::object& obj = handle.get();
        if (obj.type != msgpack::type::MAP) throw ValueError("not a map");
        SpeechBookmark b;
        for (std::uint32_t i = 0; i < obj.via.map.size; ++i) {
            const auto& kv = obj.via.map.ptr[i];
            const auto key = kv.key.as<std::string>();
            if (key == "t") {
                b.t = kv.val.as<std::string>();
            } else if (key == "txr") {
                const auto pair = kv.val.as<std::vector<std::uint64_t>>();
                // Checked before indexing, since the packed array may have any length.
                if (pair.size() != 2) throw ValueError("txr is not a pair");
                b.txr = std::pair<std::size_t, std::size_t>(pair[0], pair[1]);
            } else if (key == "isf") {
                b.isf = kv.val.as<bool>();
            } else if (key == "isl") {
                b.isl = kv.val.as<bool>();
            }
        }
        // A map without "t" unpacks without error but could not be matched to any mark, so it is
        // rejected here.
        if (b.t.empty()) throw ValueError("no code");
        return b;
    } catch (const ValueError&) {
        // Caught ahead of the general handler so that the messages thrown above pass through
        // without a second prefix.
        throw;
    } catch (const std::exception& e) {
        throw ValueError(std::string("Not a speech bookmark: ") + e.what());
    }
}

// ---- the reader's document ----

bool ReaderReadAloudDocument::has_document() { return reader_.ready(); }
std::size_t ReaderReadAloudDocument::page_index() {
    return static_cast<std::size_t>(reader_.current_page());
}
std::size_t ReaderReadAloudDocument::page_count() { return reader_.document()->page_count(); }
bool ReaderReadAloudDocument::is_single_page() {
    return reader_.document()->is_single_page_document();
}
std::string ReaderReadAloudDocument::language() { return reader_.document()->language(); }
std::shared_ptr<document::Section> ReaderReadAloudDocument::page_section() {
    return reader_.get_current_page_object()->section();
}
bool ReaderReadAloudDocument::page_is_first_of_section() {
    return reader_.get_current_page_object()->is_first_of_section();
}
bool ReaderReadAloudDocument::page_is_last_of_section() {
    return reader_.get_current_page_object()->is_last_of_section();
}
// Gives null when the document is not a SinglePageDocument; callers must test the result before
// using it.
std::shared_ptr<document::Section> ReaderReadAloudDocument::section_at(std::size_t position) {
    auto* single = dynamic_cast<document::SinglePageDocument*>(reader_.document().get());
    return single ? single->get_section_at_position(position) : nullptr;
}
bool ReaderReadAloudDocument::go_to_next() { return reader_.go_to_next(); }

// ---- the controller ----

ReadAloudController::ReadAloudController(View& view, ReadAloudDocument& document,
                                         TTSConfigManager& config_manager,
                                         config::ConfigProvider& conf,
                                         std::vector<const EngineClass*> speech_engines, Post post)
    : view_(view),
      document_(document),
      config_manager_(config_manager),
      conf_(conf),
      speech_engines_(std::move(speech_engines)),
      post_(std::move(post)),
      alive_(std::make_shared<ReadAloudController*>(this)) {
    initialize_state();
}

// The shared pointer is nulled before the engine is stopped, so a report fired by stop() or a call
// still waiting in the GUI loop finds null and does not enter a controller that is being
// destroyed.
ReadAloudController::~ReadAloudController() {
    *alive_ = nullptr;
    shutdown();
}

// Unlike close(), this does not touch the view, which matters because the destructor calls it. A
// second call finds no engine and returns after clearing the queue.
void ReadAloudController::shutdown() {
    utterance_queue_.clear();
    ++generation_;
    if (!engine_) return;
    try {
        engine_->stop();
        engine_->close();
    } catch (const std::exception& e) {
        log().debug("Closing the engine: {}", e.what());
    }
    engine_.reset();
}

// Runs fn later only if the controller still exists. Two tests are needed: lock() fails once the
// shared box is freed, and the pointer inside is null from the start of destruction.
void ReadAloudController::post_here(std::function<void()> fn) {
    std::weak_ptr<ReadAloudController*> weak = alive_;
    post_([weak, fn = std::move(fn)] {
        const auto alive = weak.lock();
        if (alive && *alive) fn();
    });
}

bool ReadAloudController::reading(std::string_view key, bool fallback) const {
    return config::get_or<bool>(conf_, "reading", key, fallback);
}

std::int64_t ReadAloudController::reading_int(std::string_view key, std::int64_t fallback) const {
    return config::get_or<std::int64_t>(conf_, "reading", key, fallback);
}

// A pause setting that cannot be read counts as no pause, so speech goes on without it.
int ReadAloudController::pause_ms(std::string_view key) {
    try {
        return config_manager_.get<int>(key);
    } catch (const LexivoreError&) {
        return 0;
    }
}

// ---- engine ----

const EngineClass& ReadAloudController::get_engine(const std::string& engine_name,
                                                   bool by_name) const {
    // Without by_name the name is ignored and the lookup gets nullopt, which leaves the choice of
    // engine to it; the fallback in initialize_engine relies on this.
    return speechdriver::get_engine(
        speech_engines_, by_name ? std::optional<std::string>(engine_name) : std::nullopt);
}

// Makes the configured engine current. The general "speech" setting supplies the name, and the
// config manager's own "engine" value replaces it when it can be read.
void ReadAloudController::initialize_engine() {
    const std::string engine_name = config::get_or<std::string>(conf_, "speech", "engine", "");
    std::string wanted = engine_name;
    try {
        wanted = config_manager_.get<std::string>("engine");
    } catch (const LexivoreError&) {
    }
    // Must be read before close() drops the old engine; configure_engine uses it to decide whether
    // to start reading again with the new one.
    const SynthState last_known_state = engine_ ? engine_->state() : SynthState::ready;
    // The alias serves only the comparison with the running engine's name. With "sapi" stored and
    // "sapi5" running, the engine is kept and reconfigured instead of being closed and created
    // again.
    const std::string alias = wanted == "sapi" ? "sapi5" : wanted;
    if (engine_ && engine_->name() == alias) {
        configure_engine(last_known_state);
        return;
    }
    if (engine_) close();
    try {
        engine_ = get_engine(wanted).create();
        log().info("Successfully initialized speech engine: {}", wanted);
    } catch (const std::exception& e) {
        log().error(
            "Failed to initialize the selected speech engine '{}'. Finding a working fallback.\n{}",
            wanted, traceback_of(e));
        try {
            const EngineClass& fallback = get_engine("", false);
            engine_ = fallback.create();
            log().info("Successfully fell back to and initialized speech engine: {}",
                       fallback.name);
            // For this run only: a transient failure must not replace the user's choice, and the
            // no-speech engine is never stored.
            const std::string shown = fallback.display_name_translatable ? _(fallback.display_name)
                                                                         : fallback.display_name;
            post_here([this, shown] {
                view_.notify_user(
                    _("Speech Engine Warning"),
                    i18n::fill_placeholders(
                        _("The previously selected speech engine could not be loaded. Lexivore has "
                          "automatically switched to '{engine_display_name}'."),
                        fmt::arg("engine_display_name", shown)),
                    View::MessageIcon::Warning);
            });
        } catch (const std::exception& e2) {
            log().error("CRITICAL: No speech engines could be successfully initialized.\n{}",
                        traceback_of(e2));
            // Leaves a null engine and returns before binding; the playback methods test for null,
            // and play_or_resume will try to create one again.
            engine_.reset();
            post_here([this] {
                view_.notify_user(
                    _("Critical Speech Error"),
                    _("No speech engines could be loaded on this system. Text-to-speech "
                      "functionality will be disabled."),
                    View::MessageIcon::Error);
            });
            return;
        }
    }
    // Handlers must be attached before configuring, because configure_engine may start reading at
    // once and a missed end mark would leave the rest of the queue unspoken.
    bind_engine();
    configure_engine(last_known_state);
    _try_set_tts_language();
}

// The handlers are called by the engine, possibly from its own thread, so each tests the shared
// box before using this. State events must carry a SynthState and bookmark events a string, or
// std::get throws.
void ReadAloudController::bind_engine() {
    std::weak_ptr<ReadAloudController*> weak = alive_;
    engine_->bind(EngineEvent::state_changed, [this, weak](const void*, const EngineEventValue& v) {
        const auto alive = weak.lock();
        if (alive && *alive) on_state_changed(std::get<SynthState>(v));
    });
    engine_->bind(EngineEvent::bookmark_reached,
                  [this, weak](const void*, const EngineEventValue& v) {
                      const auto alive = weak.lock();
                      if (alive && *alive) on_bookmark_reached(std::get<std::string>(v));
                  });
}

void ReadAloudController::configure_engine(SynthState last_known_state) {
    if (!engine_) return;
    // Settings are applied to an idle engine, so speech that is running or paused is stopped
    // first.
    if (engine_->state() != SynthState::ready) engine_->stop();
    try {
        engine_->configure(config_manager_.engine_config());
    } catch (const ValueError&) {
        // Settings the engine rejects with a ValueError are replaced by the defaults. Failing to
        // save them is only logged, but having no voice at all ends the method before any reading
        // restarts.
        config_manager_.restore_defaults();
        try {
            config_manager_.save();
        } catch (const std::exception& e) {
            log().error("Cannot save the speech settings: {}", e.what());
        }
        if (!get_first_available_voice(engine_->engine_class())) {
            view_.notify_user(_("No TTS Voices"),
                              _("A valid Text-to-speech voice was not found for the current speech "
                                "engine.\nText-to-speech functionality will be disabled."));
            return;
        }
    }
    // Only speech that was running is taken up again. Paused speech is not, since speak_page would
    // start talking aloud while the user expects silence.
    if (document_.has_document() && last_known_state == SynthState::busy) speak_page();
}

// Offers another voice when the current one does not speak the document's language. It gives up
// quietly without an engine, document or voice, when the setting is off, or when the language tag
// cannot be parsed.
void ReadAloudController::_try_set_tts_language() {
    if (!engine_ || !document_.has_document()) return;
    if (!reading("ask_to_switch_voice_to_current_book_language", true)) return;
    const auto voice = engine_->voice();
    if (!voice) return;
    std::optional<i18n::LocaleInfo> language;
    try {
        language = i18n::LocaleInfo(document_.language());
    } catch (const std::exception&) {
        return;
    }
    if (voice->speaks_language(*language)) return;
    const auto message = i18n::fill_placeholders(
        _("Lexivore has noticed that the currently configured Text-to-speech voice speaks a "
          "language "
          "different from that of this document.\nDo you want to temporary switch to another voice "
          "that "
          "speaks a language similar to the language  of the currently opened document?\n\nVoice "
          "language: {voice_lang}\nDocument language: {document_lang}"),
        fmt::arg("voice_lang", voice->language.description()),
        fmt::arg("document_lang", language->description()));
    if (!view_.get_confirmation_from_user(_("Incompatible TTS Voice Detected"), message,
                                          View::MessageIcon::Information)) {
        return;
    }
    // Takes the first match and sets it on the engine alone, without writing the configuration,
    // which keeps the switch temporary. With no match the current voice stays.
    const auto voices = engine_->get_voices_by_language(*language);
    if (!voices.empty()) engine_->set_voice(voices.front());
}

// Resets the reading state before stopping, so marks already posted from the old engine are out of
// date by the time they are processed.
void ReadAloudController::close() {
    initialize_state();
    if (!engine_) return;
    try {
        engine_->stop();
        engine_->close();
    } catch (const RuntimeError& e) {
        log().debug("Closing the engine: {}", e.what());
    }
    engine_.reset();
}

// Engine thread: decode, then the GUI thread acts.
void ReadAloudController::on_bookmark_reached(const std::string& name) {
    // Read at the moment of the report, not inside the posted call, where it would always equal
    // the current value. A mark reported under generation 4 is dropped if a stop raises the
    // counter to 5 before the GUI thread reaches it.
    const std::uint64_t generation = generation_;
    SpeechBookmark bookmark;
    try {
        bookmark = decode_bookmark(name);
    } catch (const ValueError& e) {
        log().warn("A bookmark that is not ours was reported: {}", e.what());
        return;
    }
    post_here([this, bookmark, generation] { process_bookmark(bookmark, generation); });
}

// on_state_report runs directly on the thread that reports the state, while
// on_engine_state_changed and the highlight clearing are posted; a handler that touches the view
// belongs in the second.
void ReadAloudController::on_state_changed(SynthState state) {
    if (on_state_report) on_state_report(state);
    post_here([this, state] {
        if (state == SynthState::ready) clear_highlighted_ranges();
        if (on_engine_state_changed) on_engine_state_changed(state);
    });
}

// ---- reading ----

void ReadAloudController::clear_highlighted_ranges() {
    view_.unselect_text();
    for (const auto& [start, stop] : _highlighted_ranges) view_.clear_spoken_highlight(start, stop);
    _highlighted_ranges.clear();
}

// Drops everything tied to the current reading, including the queue and both text caches. It must
// therefore run before anything new is queued, and any range taken from a cache must be copied out
// first.
void ReadAloudController::initialize_state() {
    ++generation_;
    utterance_queue_.clear();
    text_info_.reset();
    _whole_page_text_info.reset();
    clear_highlighted_ranges();
}

// Wraps what body adds between a begin and an end mark. New utterances enter at the front and
// speak_next takes from the back, so they are spoken in the order queued. The returned reference
// may be used to append more, but only until speak_next takes that utterance.
SpeechUtterance& ReadAloudController::queue_speech_utterance(
    const std::function<void(SpeechUtterance&)>& body) {
    SpeechUtterance u;
    u.add_bookmark(encode_bookmark({.t = UT_BEGIN}));
    body(u);
    u.add_text("\n.");
    // process_bookmark sends the next utterance on this mark, so an utterance without it would end
    // the chain.
    u.add_bookmark(encode_bookmark({.t = UT_END}));
    utterance_queue_.push_front(std::move(u));
    return utterance_queue_.front();
}

void ReadAloudController::configure_end_of_section_utterance(SpeechUtterance& u,
                                                             const document::Section& section) {
    if (reading("notify_on_section_end", true)) {
        u.add_audio(sounds("section_end").path().string());
        u.add_text(i18n::fill_placeholders(_("End of section: {chapter}."),
                                           fmt::arg("chapter", section.title)));
    }
    // Added even when the announcement is turned off, so a section break can still be heard.
    u.add_pause(std::int64_t{pause_ms("end_of_section_pause")});
}

void ReadAloudController::configure_start_page_utterance(SpeechUtterance& u) {
    const auto section = document_.page_section();
    const auto parent = section ? section->parent() : nullptr;
    // True only for a section directly under the root. The first page of a nested subsection gets
    // isf false and no section-begin mark.
    const bool isf = document_.page_is_first_of_section() && parent && parent->is_root();
    u.add_bookmark(encode_bookmark({.t = UT_PAGE_BEGIN, .isf = isf}));
    if (isf) u.add_bookmark(encode_bookmark({.t = UT_SECTION_BEGIN}));
}

void ReadAloudController::configure_end_page_utterance(SpeechUtterance& u) {
    const auto section = document_.page_section();
    // A section with children does not count as ended on its own last page, because its children
    // still follow. Single-page documents announce section ends in add_text_utterances instead, so
    // isl is false for them.
    const bool isl = !document_.is_single_page() && document_.page_is_last_of_section() &&
                     section && !section->has_children();
    if (!section || section->is_root()) {
        u.add_audio(sounds("section_end").path().string());
        u.add_audio(sounds("section_end").path().string());
        u.add_text(_("End of document."));
    }
    if (isl) {
        configure_end_of_section_utterance(u, *section);
    } else {
        u.add_pause(std::int64_t{pause_ms("end_of_page_pause")});
    }
    // isl travels with the mark so that process_bookmark can decide whether to stop at a section
    // end without asking the document again.
    u.add_bookmark(encode_bookmark({.t = UT_PAGE_END, .isl = isl}));
    u.add_pause(std::int64_t{50});
    u.add_bookmark(encode_bookmark({.t = UT_SECTION_END}));
}

// Queues one utterance per paragraph, which makes the paragraph the unit for highlighting and for
// moving on. The lambda captures by reference, which works because queue_speech_utterance runs it
// before returning.
void ReadAloudController::add_text_utterances(const structured_text::TextInfo& text_info) {
    const std::int64_t paragraph_pause = pause_ms("paragraph_pause");
    const std::int64_t sentence_pause = pause_ms("sentence_pause");
    std::shared_ptr<document::Section> last_section;
    const bool single_page = document_.is_single_page();
    for (const auto& [text, range] : text_info.paragraphs()) {
        const std::size_t start = range.start;
        const std::size_t stop = range.stop;
        queue_speech_utterance([&](SpeechUtterance& u) {
            if (single_page) {
                // The middle of the paragraph is looked up, so an edge shared with a neighbouring
                // section does not matter: a paragraph from 100 to 180 is looked up at 140.
                const auto section = document_.section_at((start + stop) / 2);
                if (section && section != last_section) {
                    // Going down from a section into its own child does not end it, so nothing is
                    // announced then. Any other change announces the section before the new one,
                    // ahead of this paragraph. The first section met has no predecessor here and
                    // is silent.
                    if (last_section && section->parent() != last_section) {
                        configure_end_of_section_utterance(u, *section->simple_prev());
                    }
                    last_section = section;
                }
            }
            // The range goes back to the view unchanged when the mark is heard, so it has to be in
            // view positions.
            u.add_bookmark(
                encode_bookmark({.t = UT_PARAGRAPH_BEGIN, .txr = std::pair(start, stop)}));
            for (const auto& sentence : text_info.split_sentences(text)) {
                u.add_sentence(utils::utf32_to_utf8(sentence) + " ");
                u.add_pause(sentence_pause);
            }
            u.add_text("");
            u.add_pause(paragraph_pause);
            u.add_bookmark(encode_bookmark({.t = UT_PARAGRAPH_END, .txr = std::pair(start, stop)}));
        });
    }
}

// Builds the whole queue for the current page from start_pos to its end, then speaks only its
// first utterance. Callers that have already queued a prefix or page number pass init_state as
// false, or the reset would discard it.
void ReadAloudController::speak_page(std::optional<std::size_t> start_pos, bool init_state) {
    if (!engine_ || !document_.has_document()) return;
    if (init_state) initialize_state();
    // A setting of 1 starts at the top of the page; other values start at the caret.
    if (!start_pos)
        start_pos = reading_int("start_reading_from", 0) == 1 ? 0 : view_.get_insertion_point();
    std::u32string text = view_.get_text_by_range(*start_pos, std::nullopt);
    text += U'\n';
    std::string lang = "en";
    try {
        lang = i18n::LocaleInfo(document_.language()).two_letter_language_code();
    } catch (const std::exception&) {
    }
    // The text begins at start_pos, not at the page's start, so that offset is passed along. Text
    // cut from position 500 has its first character at 500 in the view. The language stays "en"
    // when the document's tag cannot be parsed.
    text_info_.emplace(std::move(text), *start_pos, lang);
    // The page-begin mark is left out when reading starts partway down the page.
    if (*start_pos == 0)
        queue_speech_utterance([&](SpeechUtterance& u) { configure_start_page_utterance(u); });
    add_text_utterances(*text_info_);
    auto& end =
        queue_speech_utterance([&](SpeechUtterance& u) { configure_end_page_utterance(u); });
    // Added after the utterance's own end mark, through the reference into the queue, so it must
    // come before speak_next.
    end.add_pause(PauseSpec::extra_small);
    if (document_.is_single_page()) end.add_text(_("End of document"));
    speak_next();
}

// Does nothing on an empty queue, which is how the chain of utterances comes to an end.
void ReadAloudController::speak_next() {
    if (!engine_ || utterance_queue_.empty()) return;
    SpeechUtterance next = std::move(utterance_queue_.back());
    utterance_queue_.pop_back();
    engine_->speak(next);
}

void ReadAloudController::process_bookmark(const SpeechBookmark& b, std::uint64_t generation) {
    // A mark of speech that was stopped or replaced since.
    if (generation != generation_ || !engine_) return;
    if (b.t == UT_END) {
        speak_next();
    } else if (b.t == UT_PARAGRAPH_BEGIN && b.txr) {
        const auto [start, stop] = *b.txr;
        view_.set_insertion_point(start);
        if (reading("highlight_spoken_text", true)) view_.highlight_range(start, stop);
        if (reading("select_spoken_text", false)) view_.select_text(start, stop);
        // Recorded whatever the two settings say, so clear_highlighted_ranges can still remove a
        // highlight if a setting is turned off while the paragraph is being read.
        _highlighted_ranges.insert({start, stop});
    } else if (b.t == UT_PARAGRAPH_END && b.txr) {
        if (reading("highlight_spoken_text", true))
            view_.clear_highlight(b.txr->first, b.txr->second);
        if (reading("select_spoken_text", false)) view_.unselect_text();
    } else if (b.t == UT_PAGE_END) {
        const auto answers = signals::should_auto_navigate_to_next_page.send(view_.as_sender());
        // A single false answer from a listener keeps the reader on this page.
        if (std::find(answers.begin(), answers.end(), false) != answers.end()) return;
        const auto mode = reading_int("reading_mode", 0);
        // Mode 2 stops after every page, mode 1 only when the page closes a section, and other
        // values read on. A mark without isl counts as not closing one.
        if (mode == 2 || (mode == 1 && b.isl.value_or(false))) return;
        // Cleared before turning the page, because _change_page_for_tts sets it if it runs during
        // go_to_next. A true value left from an earlier page would leave the new page unread.
        page_started_by_change_ = false;
        if (!document_.go_to_next()) return;
        // The page change may have started the new page already: it is started once.
        if (!page_started_by_change_) speak_page();
    }
}

// Discards the old page's queue and cached text, stops its speech, and reads the new page only if
// playback was requested and not stopped by the user since.
void ReadAloudController::_change_page_for_tts() {
    if (!engine_) return;
    initialize_state();
    if (engine_->state() != SynthState::ready) engine_->stop();
    if (!_requested_play) return;
    if (reading("speak_page_number", false)) {
        // The index counts from zero, so index 4 of 20 pages is spoken as page 5 of 20.
        const auto page = document_.page_index() + 1;
        const auto total = document_.page_count();
        queue_speech_utterance([&](SpeechUtterance& u) {
            u.add_text(i18n::fill_placeholders(_("Page {page} of {total}"), fmt::arg("page", page),
                                               fmt::arg("total", total)));
            u.add_pause(PauseSpec::medium);
        });
    }
    page_started_by_change_ = true;
    // No reset here, or the page number just queued would be lost.
    speak_page(std::nullopt, false);
}

void ReadAloudController::on_reading_position_change(
    signals::Sender sender, std::size_t position,
    const std::optional<std::string>& tts_speech_prefix) {
    // Only a missing prefix means no restart. An empty one still restarts speech at the new
    // position, with nothing said before it.
    if (!tts_speech_prefix) return;
    signals::restart_speech.send(
        sender, {.start_speech_from = position, .speech_prefix = tts_speech_prefix});
}

void ReadAloudController::on_restart_speech(std::size_t start_speech_from,
                                            const std::optional<std::string>& speech_prefix) {
    // Paused or idle speech is left alone; a jump in the text does not start the voice by itself.
    if (!engine_ || engine_->state() != SynthState::busy) return;
    // Must come before the prefix is queued, because stopping also empties the queue.
    stop_speech();
    if (speech_prefix && !speech_prefix->empty()) {
        queue_speech_utterance([&](SpeechUtterance& u) {
            u.add_text(*speech_prefix);
            u.add_pause(PauseSpec::extra_small);
        });
    }
    speak_page(start_speech_from, false);
}

// _requested_play is cleared only for a stop the user asked for. Internal stops keep it, so a
// later page change goes on reading.
void ReadAloudController::stop_speech(bool user_requested) {
    initialize_state();
    if (engine_) engine_->stop();
    if (user_requested) _requested_play = false;
}

void ReadAloudController::play_or_resume() {
    if (!engine_) initialize_engine();
    // Tested again because initialize_engine leaves the engine null when neither the chosen engine
    // nor the fallback could be created.
    if (!engine_) return;
    switch (engine_->state()) {
        case SynthState::busy:
            view_.notify_invalid_action();
            break;
        case SynthState::paused:
            engine_->resume();
            announce(_("Resumed"));
            break;
        case SynthState::ready:
            // Set before reading starts, so that page changes from now on continue to speak.
            _requested_play = true;
            speak_page();
            break;
    }
}

void ReadAloudController::pause_or_resume() {
    if (!engine_) return view_.notify_invalid_action();
    switch (engine_->state()) {
        case SynthState::busy:
            engine_->pause();
            announce(_("Paused"));
            break;
        case SynthState::paused:
            engine_->resume();
            announce(_("Resumed"));
            break;
        case SynthState::ready:
            play_or_resume();
            break;
    }
}

void ReadAloudController::stop_playback() {
    // Paused speech can be stopped too; only an idle or absent engine is refused.
    if (engine_ && engine_->state() != SynthState::ready) {
        stop_speech(true);
        announce(_("Stopped"));
    } else {
        view_.notify_invalid_action();
    }
}

// Moves to the next paragraph within the text last given to speak_page, so it is refused before
// any reading or after a reset. When nothing was being spoken, it moves the caret and plays a
// sound without starting speech.
void ReadAloudController::fastforward() {
    if (!engine_ || !text_info_) return view_.notify_invalid_action();
    // Saved before stop() changes the state, as it decides below whether reading resumes.
    const bool was_busy = engine_->state() == SynthState::busy;
    if (was_busy) engine_->stop();
    structured_text::TextRange target;
    try {
        target = text_info_->get_paragraph_to_the_right_of(view_.get_insertion_point());
    } catch (const LookupError&) {
        return view_.notify_invalid_action();
    }
    view_.set_insertion_point(target.start);
    if (was_busy) {
        // Comes after the lookup because it resets text_info_; target is a separate copy and stays
        // usable.
        initialize_state();
        speak_page(target.start, false);
    } else {
        play_sound("navigation");
    }
}

void ReadAloudController::rewind() {
    if (!engine_) return view_.notify_invalid_action();
    const bool was_busy = engine_->state() == SynthState::busy;
    if (was_busy) engine_->stop();
    // text_info_ cannot serve here, since it lacks what lies before the point where reading began:
    // after a start at 500, earlier paragraphs are missing. The whole page is read from position 0
    // and kept until the next reset, so repeated rewinds while idle reuse it.
    if (!_whole_page_text_info)
        _whole_page_text_info.emplace(view_.get_text_by_range(0, std::nullopt), 0, "en");
    structured_text::TextRange target;
    try {
        target = _whole_page_text_info->get_paragraph_to_the_left_of(view_.get_insertion_point());
    } catch (const LookupError&) {
        return view_.notify_invalid_action();
    }
    view_.set_insertion_point(target.start);
    if (was_busy) {
        initialize_state();
        speak_page(target.start, false);
    } else {
        play_sound("navigation");
    }
}

}  // namespace lexivore::speechdriver
