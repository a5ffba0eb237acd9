// Reading the open document aloud, without a window: the page becomes a queue of utterances (one
// per paragraph, plus a start and an end of page), handed to the engine one at a time; position
// bookmarks move the caret and the highlight, pull the next utterance and turn the page.
//
// Everything here runs on the GUI thread except the two engine handlers, which only decode and
// post. Bookmarks carry the generation current when they arrived; `initialize_state` and
// `stop_speech` bump it, so a late mark (eSpeak NG reports marks ahead of their audio) never
// turns a page twice, chains a second utterance or highlights an old range.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "lexivore/config/config_provider.h"
#include "lexivore/document/elements.h"
#include "lexivore/reader/view.h"
#include "lexivore/speechdriver/speech_engine.h"
#include "lexivore/speechdriver/tts_config.h"
#include "lexivore/structured_text/text_info.h"

namespace lexivore {
class EBookReader;
}

namespace lexivore::speechdriver {

inline constexpr const char* UT_BEGIN = "ub";
inline constexpr const char* UT_END = "ue";
inline constexpr const char* UT_PARAGRAPH_BEGIN = "pb";
inline constexpr const char* UT_PARAGRAPH_END = "pe";
inline constexpr const char* UT_PAGE_BEGIN = "gb";
inline constexpr const char* UT_PAGE_END = "ge";
inline constexpr const char* UT_SECTION_BEGIN = "sb";
inline constexpr const char* UT_SECTION_END = "se";

// A bookmark's payload: "t" and at most one of the others.
struct SpeechBookmark {
    std::string t;
    std::optional<std::pair<std::size_t, std::size_t>> txr;
    std::optional<bool> isf;
    std::optional<bool> isl;
    bool operator==(const SpeechBookmark&) const = default;
};

// Standard Base64 of a MessagePack map with "t" first.
std::string encode_bookmark(const SpeechBookmark& bookmark);
// ValueError for a name that is not such a payload.
SpeechBookmark decode_bookmark(std::string_view name);

// What reading aloud needs of the open document and its reader.
class ReadAloudDocument {
  public:
    virtual ~ReadAloudDocument() = default;
    virtual bool has_document() = 0;
    virtual std::size_t page_index() = 0;
    virtual std::size_t page_count() = 0;
    virtual bool is_single_page() = 0;
    // The two-letter code used to split sentences, and the document's locale.
    virtual std::string language() = 0;
    virtual std::shared_ptr<document::Section> page_section() = 0;
    virtual bool page_is_first_of_section() = 0;
    virtual bool page_is_last_of_section() = 0;
    virtual std::shared_ptr<document::Section> section_at(std::size_t position) = 0;
    // Turns the page; the reader sends its page change before it returns.
    virtual bool go_to_next() = 0;
};

// The reader's document.
class ReaderReadAloudDocument final : public ReadAloudDocument {
  public:
    explicit ReaderReadAloudDocument(EBookReader& reader) : reader_(reader) {}
    bool has_document() override;
    std::size_t page_index() override;
    std::size_t page_count() override;
    bool is_single_page() override;
    std::string language() override;
    std::shared_ptr<document::Section> page_section() override;
    bool page_is_first_of_section() override;
    bool page_is_last_of_section() override;
    std::shared_ptr<document::Section> section_at(std::size_t position) override;
    bool go_to_next() override;

  private:
    EBookReader& reader_;
};

class ReadAloudController {
  public:
    // Runs a call later on the GUI thread, in posting order.
    using Post = std::function<void(std::function<void()>)>;

    ReadAloudController(View& view, ReadAloudDocument& document, TTSConfigManager& config_manager,
                        config::ConfigProvider& conf,
                        std::vector<const EngineClass*> speech_engines, Post post);
    ~ReadAloudController();
    ReadAloudController(const ReadAloudController&) = delete;
    ReadAloudController& operator=(const ReadAloudController&) = delete;

    BaseSpeechEngine* engine() const { return engine_.get(); }
    bool is_engine_ready() const { return engine_ != nullptr; }
    // Called on every state the engine reports, on its thread (the service sends its signal).
    std::function<void(SynthState)> on_state_report;
    // Called on the GUI thread for every state, after the highlights of a ready state are gone.
    std::function<void(SynthState)> on_engine_state_changed;

    const EngineClass& get_engine(const std::string& engine_name = "", bool by_name = true) const;
    void initialize_engine();
    void configure_engine(SynthState last_known_state = SynthState::ready);
    void _try_set_tts_language();
    void close();
    // Ends the engine without touching the view (at shutdown, when the window is gone).
    void shutdown();

    void initialize_state();
    void speak_page(std::optional<std::size_t> start_pos = std::nullopt, bool init_state = true);
    void add_text_utterances(const structured_text::TextInfo& text_info);
    void configure_start_page_utterance(SpeechUtterance& utterance);
    void configure_end_page_utterance(SpeechUtterance& utterance);
    void configure_end_of_section_utterance(SpeechUtterance& utterance,
                                            const document::Section& section);
    // Frames the body between "ub" and "\n." "ue" and queues it; the queued utterance.
    SpeechUtterance& queue_speech_utterance(const std::function<void(SpeechUtterance&)>& body);
    void process_bookmark(const SpeechBookmark& bookmark, std::uint64_t generation);

    void play_or_resume();
    void pause_or_resume();
    void stop_playback();
    void fastforward();
    void rewind();
    void stop_speech(bool user_requested = false);

    // The reader turned the page (any cause).
    void _change_page_for_tts();
    // A caret move; a prefix (even empty) asks to restart there.
    void on_reading_position_change(signals::Sender sender, std::size_t position,
                                    const std::optional<std::string>& tts_speech_prefix);
    void on_restart_speech(std::size_t start_speech_from,
                           const std::optional<std::string>& speech_prefix);

    const std::deque<SpeechUtterance>& utterance_queue() const { return utterance_queue_; }
    bool play_requested() const { return _requested_play; }
    std::uint64_t generation() const { return generation_; }
    const std::set<std::pair<std::size_t, std::size_t>>& highlighted_ranges() const {
        return _highlighted_ranges;
    }

  private:
    void bind_engine();
    void on_bookmark_reached(const std::string& name);
    void on_state_changed(SynthState state);
    void clear_highlighted_ranges();
    void speak_next();
    bool reading(std::string_view key, bool fallback) const;
    std::int64_t reading_int(std::string_view key, std::int64_t fallback) const;
    int pause_ms(std::string_view key);
    void post_here(std::function<void()> fn);

    View& view_;
    ReadAloudDocument& document_;
    TTSConfigManager& config_manager_;
    config::ConfigProvider& conf_;
    const std::vector<const EngineClass*> speech_engines_;
    const Post post_;
    std::unique_ptr<BaseSpeechEngine> engine_;
    std::deque<SpeechUtterance> utterance_queue_;
    std::optional<structured_text::TextInfo> text_info_;
    std::optional<structured_text::TextInfo> _whole_page_text_info;
    std::set<std::pair<std::size_t, std::size_t>> _highlighted_ranges;
    bool _requested_play = false;
    bool page_started_by_change_ = false;
    std::atomic<std::uint64_t> generation_{0};
    // Posted calls check it: none runs once the controller is gone.
    std::shared_ptr<ReadAloudController*> alive_;
};

}  // namespace lexivore::speechdriver
