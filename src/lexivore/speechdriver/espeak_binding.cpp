/*
 * Drives eSpeak NG from one worker thread and feeds the audio it makes to a WavePlayer. speak
 * queues a request; the worker runs do_speak, whose espeak_Synth calls synth_callback with chunks
 * of audio and mark events, and the callback passes them on to the player and the mark receiver.
 * Voice and parameter changes go through execWhenDone, behind any unfinished work. The shared
 * state sits in one Runtime, where stop cancels speech through a generation counter and the
 * isSpeaking flag. initialize must come first, and terminate_espeak ends the worker before the
 * library.
 */
#include "lexivore/speechdriver/espeak_binding.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/platforms/sound_player.h"
#include "lexivore/speechdriver/wave_player.h"
#include "lexivore/utils/text.h"

namespace lexivore::speechdriver::_espeak {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("speechdriver.espeak");
    return *logger;
}

constexpr int bytesPerSample = 2;
// UTF-8 text with SSML markup; phoneme input ("[[...]]") stays off, so such text is read as text.
constexpr unsigned kSynthFlags = espeakCHARS_UTF8 | espeakSSML;

void check(const char* function, int result) {
    if (result != EE_OK)
        throw RuntimeError(std::string(function) + ": code " + std::to_string(result));
}

struct Entry {
    std::function<void()> fn;  // empty: the end-of-work mark
    bool is_speech = false;
};

struct Runtime {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Entry> queue;
    // For an entry that runs, this goes down after its function has ended, not when it leaves the
    // queue, so execWhenDone still sees the worker as busy meanwhile.
    int unfinished = 0;  // queued plus the one running
    std::thread bgThread;
    std::unique_ptr<WavePlayer> player;
    int sampleRate = 0;
    std::atomic<bool> isSpeaking{false};
    // Raised by each stop. A request carries the value it was queued under: one queued at 4 is
    // dropped once a stop has made it 5.
    std::atomic<std::uint64_t> generation{0};
    // Bytes of the current request handed over by earlier callbacks, needed to turn a mark's
    // position in the request into an offset within the current chunk.
    std::size_t numBytesPushed = 0;  // worker only
    MarkCallback onIndexReached;     // worker only once running
    std::map<int, int> parameters;   // cached, under mutex
    std::optional<Voice> currentVoice;
    bool running = false;
    bool reported_failure = false;
    // The library's sample rate once espeak_Initialize succeeded. A start that finds no audio
    // output leaves the library initialised: initialising it again after espeak_Terminate hangs.
    int library_rate = 0;
};

Runtime& rt() {
    static auto* r = new Runtime;  // ended by terminate_espeak, never by a static destructor
    return *r;
}

std::vector<Voice> read_voice_list() {
    std::vector<Voice> voices;
    const espeak_VOICE** list = espeak_ListVoices(nullptr);
    for (int i = 0; list != nullptr && list[i] != nullptr; ++i) {
        const espeak_VOICE* v = list[i];
        Voice voice;
        voice.name = v->name ? v->name : "";
        voice.identifier = v->identifier ? v->identifier : "";
        // The languages field: a priority byte, then the language up to its null.
        if (v->languages != nullptr && v->languages[0] != '\0') voice.language = v->languages + 1;
        voices.push_back(std::move(voice));
    }
    return voices;
}

void worker_loop() {
    set_current_thread_name("BgThread");
    auto& r = rt();
    while (true) {
        Entry entry;
        {
            std::unique_lock lock(r.mutex);
            r.cv.wait(lock, [&] { return !r.queue.empty(); });
            // Taken out under the lock but run without it, so that other threads can queue work or
            // call stop during a long synthesis.
            entry = std::move(r.queue.front());
            r.queue.pop_front();
        }
        if (!entry.fn) {
            std::lock_guard lock(r.mutex);
            --r.unfinished;
            r.cv.notify_all();
            break;
        }
        // A failing entry is logged and the loop goes on; an exception that left this function
        // would end the process.
        try {
            entry.fn();
        } catch (const std::exception& e) {
            log().error("Error running function from queue\n{}", traceback_of(e));
        }
        std::lock_guard lock(r.mutex);
        --r.unfinished;
        r.cv.notify_all();
    }
}

void enqueue(Entry entry) {
    auto& r = rt();
    std::lock_guard lock(r.mutex);
    ++r.unfinished;
    r.queue.push_back(std::move(entry));
    r.cv.notify_all();
}

// Queued when synthesis must wait for what runs or is queued, else run at once.
void execWhenDone(std::function<void()> fn, bool mustBeAsync = false) {
    auto& r = rt();
    {
        std::unique_lock lock(r.mutex);
        if (mustBeAsync || r.unfinished > 0) {
            ++r.unfinished;
            r.queue.push_back(Entry{std::move(fn), false});
            r.cv.notify_all();
            return;
        }
    }
    // Runs on the calling thread with the lock released, so a failure reaches the caller as an
    // exception. The failure of a queued function is only logged by worker_loop.
    fn();
}

// Integer division: at 22050 Hz this is 22050 * 2 / 1000 = 44.
int bytes_per_ms() { return rt().sampleRate * bytesPerSample / 1000; }

// Runs inside espeak_Synth, thus on the worker thread. Returning 0 lets the synthesis go on, 1
// ends it.
int synth_callback(short* wav, int numsamples, espeak_EVENT* events) {
    auto& r = rt();
    try {
        if (!r.isSpeaking) return 1;
        std::vector<std::pair<int, std::size_t>> indexes;
        for (espeak_EVENT* e = events; e != nullptr && e->type != espeakEVENT_LIST_TERMINATED;
             ++e) {
            if (e->type != espeakEVENT_MARK || e->id.name == nullptr) continue;
            const std::string name = e->id.name;
            int number = 0;
            const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), number);
            // Only a name that is a number to its last character is tied to a place in the audio.
            // Others, such as "12a" or a number too large for int, go to the receiver at once,
            // ahead of the sound.
            if (ec == std::errc() && end == name.data() + name.size()) {
                // audio_position counts milliseconds from the start of the request. With 44 bytes
                // per ms, a mark at 100 ms and 3000 bytes already pushed, the offset is 4400 -
                // 3000 = 1400. A mark that lies before this chunk is moved to its start.
                const long long offset =
                    static_cast<long long>(e->audio_position) * bytes_per_ms() -
                    static_cast<long long>(r.numBytesPushed);
                indexes.emplace_back(number, static_cast<std::size_t>(std::max(0LL, offset)));
            } else if (r.onIndexReached) {
                r.onIndexReached(name);
            }
        }
        // A null wav is the library's sign that the request is complete; the receiver is told so
        // with std::nullopt, after the player's idle().
        if (wav == nullptr) {
            r.player->idle();
            if (r.onIndexReached) r.onIndexReached(std::nullopt);
            r.isSpeaking = false;
            return 0;
        }
        const std::size_t length =
            numsamples > 0 ? static_cast<std::size_t>(numsamples) * bytesPerSample : 0;
        const std::string_view data(reinterpret_cast<const char*>(wav), length);
        std::size_t prev = 0;
        for (const auto& [number, offset] : indexes) {
            const std::size_t cut = std::min(offset, length);
            // A copy for the player's callback, since the next do_speak replaces onIndexReached
            // and this mark must still go to the receiver of its own request.
            auto target = r.onIndexReached;
            // stop clears the flag from another thread, at any moment, so it is read again around
            // each piece instead of once per chunk.
            if (!r.isSpeaking) return 1;
            r.player->feed(data.substr(prev, cut - prev), [target, number] {
                if (target) target(std::to_string(number));
            });
            prev = cut;
            if (!r.isSpeaking) return 1;
        }
        // Nothing of a stopped request reaches the device after the stop.
        if (!r.isSpeaking) return 1;
        r.player->feed(data.substr(prev));
        r.numBytesPushed += length;
        return 0;
    } catch (const std::exception& e) {
        log().error("callback\n{}", traceback_of(e));
        return 0;
    }
}

void do_speak(const std::string& text, const MarkCallback& issuer, std::uint64_t generation) {
    auto& r = rt();
    // A request queued before the last stop is dropped, also one the worker took just then.
    if (generation != r.generation) return;
    // Replaces the receiver given to initialize, or that of the request before, even when the new
    // one is empty.
    r.onIndexReached = issuer;
    if (!r.isSpeaking) espeak_ng_Cancel();
    r.isSpeaking = true;
    r.numBytesPushed = 0;
    // Second look, for a stop that came between the first check and setting isSpeaking: its own
    // clearing of the flag would have been overwritten just above. A stop that comes later clears
    // the flag after it was set, and the callback sees that.
    if (generation != r.generation) {
        r.isSpeaking = false;
        return;
    }
    unsigned int unique = 0;
    check("espeak_Synth",
          espeak_Synth(text.c_str(), 0, 0, POS_CHARACTER, 0, kSynthFlags, &unique, nullptr));
}

void set_voice_by_name_now(const std::string& name) {
    check("espeak_SetVoiceByName", espeak_SetVoiceByName(name.c_str()));
}

// Updates the record behind getCurrentVoice on the caller's thread, before the library has
// switched. An exact identifier wins; otherwise "en+f3" takes the record of "en" and stores
// "en+f3" as its identifier. When neither is in the list, the record stays as it was.
void remember_voice(const std::string& identifier) {
    auto& r = rt();
    for (const auto& v : getVoiceList()) {
        if (v.identifier == identifier) {
            std::lock_guard lock(r.mutex);
            r.currentVoice = v;
            return;
        }
    }
    // A voice and variant: keep the base voice's record with the full identifier.
    const auto plus = identifier.find('+');
    for (const auto& v : getVoiceList()) {
        if (v.identifier == identifier.substr(0, plus)) {
            std::lock_guard lock(r.mutex);
            r.currentVoice = v;
            r.currentVoice->identifier = identifier;
            return;
        }
    }
}
}  // namespace

void initialize(MarkCallback onIndexReached) {
    auto& r = rt();
    {
        std::lock_guard lock(r.mutex);
        // A second call while running changes nothing, and its callback is dropped.
        if (r.running) return;
    }
    if (r.library_rate <= 0) {
        // Gives the sample rate in Hz, or a negative code on failure. Synchronous output hands the
        // audio to the callback instead of playing it, and with the flag missing voice data is
        // reported as an error instead of ending the process.
        const int initialised =
            espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 300, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (initialised <= 0) {
            throw OSError("espeak_Initialize failed with code " + std::to_string(initialised) +
                          ". Given Espeak data path of (the library's own)");
        }
        r.library_rate = initialised;
    }
    const int rate = r.library_rate;
    try {
        r.player = std::make_unique<WavePlayer>(1, rate, 16, WAVE_MAPPER, false, true);
    } catch (const std::exception& e) {
        // No audio output: the library stays as it is for the next attempt.
        if (!r.reported_failure) {
            r.reported_failure = true;
            log().error("eSpeak NG cannot speak without an audio output device: {}", e.what());
        }
        throw;
    }
    r.sampleRate = rate;
    espeak_SetSynthCallback(synth_callback);
    {
        std::lock_guard lock(r.mutex);
        // Fills the cache with the library's current values, so getParameter has an answer before
        // the first setParameter.
        for (const int p : {espeakRATE, espeakPITCH, espeakVOLUME})
            r.parameters[p] = espeak_GetParameter(static_cast<espeak_PARAMETER>(p), 1);
        r.running = true;
        r.onIndexReached = std::move(onIndexReached);
    }
    // Started last, because the worker and the callback use the player, the sample rate and the
    // callback registration set above.
    r.bgThread = std::thread(worker_loop);
    // Outlives a terminate and a new start, so the shutdown action is registered once per process.
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        platforms::add_audio_shutdown_action(terminate_espeak);
    }
}

bool is_running() {
    std::lock_guard lock(rt().mutex);
    return rt().running;
}

int sample_rate() { return rt().sampleRate; }

void speak(const std::string& ssml, MarkCallback issuer) {
    auto& r = rt();
    // Read on the caller's thread at queuing time. Read by the worker instead, it would already
    // include a stop made in between, and the cancelled request would be spoken.
    const std::uint64_t generation = r.generation;
    enqueue(Entry{[text = utils::utf32_to_utf8(utils::utf8_to_utf32(ssml)),
                   issuer = std::move(issuer), generation] { do_speak(text, issuer, generation); },
                  true});
}

// The order matters: the generation goes up first to catch a request the worker has just taken,
// then queued speech is removed, then the flag stops the callback from feeding more, and last the
// player is stopped.
void stop() {
    auto& r = rt();
    if (!is_running()) return;
    ++r.generation;
    {
        std::lock_guard lock(r.mutex);
        std::deque<Entry> kept;
        for (auto& e : r.queue) {
            // Voice and parameter changes survive a stop. With one entry running and speech, rate,
            // speech queued, unfinished goes from 4 to 2 and the rate change stays.
            if (e.is_speech) {
                --r.unfinished;
            } else {
                kept.push_back(std::move(e));
            }
        }
        r.queue = std::move(kept);
        r.cv.notify_all();
    }
    r.isSpeaking = false;
    r.player->stop();
}

void pause(bool switch_) {
    if (is_running()) rt().player->pause(switch_);
}

void setParameter(int param, int value, int relative) {
    {
        // Cached before the library is told, so getParameter gives the new value at once even when
        // the change itself has to wait in the queue.
        std::lock_guard lock(rt().mutex);
        rt().parameters[param] = value;
    }
    execWhenDone([=] {
        check("espeak_SetParameter",
              espeak_SetParameter(static_cast<espeak_PARAMETER>(param), value, relative));
    });
}

// Answers from the cache without calling the library; a parameter neither read at the start nor
// set since gives 0.
int getParameter(int param, int /*current*/) {
    std::lock_guard lock(rt().mutex);
    const auto it = rt().parameters.find(param);
    return it == rt().parameters.end() ? 0 : it->second;
}

// Read once: what the first call finds is kept for the whole process, so the library must be
// initialised by then.
const std::vector<Voice>& getVoiceList() {
    static const std::vector<Voice> voices = read_voice_list();
    return voices;
}

std::optional<Voice> getCurrentVoice() {
    std::lock_guard lock(rt().mutex);
    return rt().currentVoice;
}

void setVoice(const Voice& voice) { setVoiceByName(voice.identifier); }

void setVoiceByName(const std::string& name) {
    remember_voice(name);
    execWhenDone([name] { set_voice_by_name_now(name); });
}

// What is not given is taken from the current identifier. With "en+f3" current and only variant
// "m1" given, base is "en" and wanted is "en+m1"; variant "none" gives plain "en". Without a "+"
// in the current identifier, the variant counts as "none".
void setVoiceAndVariant(const std::optional<std::string>& voice,
                        const std::optional<std::string>& variant) {
    const auto current = getCurrentVoice();
    const std::string id = current ? current->identifier : "";
    const auto plus = id.find('+');
    const std::string base = voice.value_or(id.substr(0, plus));
    const std::string var =
        variant.value_or(plus == std::string::npos ? std::string("none") : id.substr(plus + 1));
    const std::string wanted = var == "none" ? base : base + "+" + var;
    remember_voice(wanted);
    execWhenDone([base, var, wanted] {
        if (var == "none") return set_voice_by_name_now(base);
        // A variant the library refuses must not cost the voice: the base voice is set instead,
        // and only its failure is passed on.
        try {
            set_voice_by_name_now(wanted);
        } catch (const RuntimeError&) {
            set_voice_by_name_now(base);
        }
    });
}

void setVoiceByLanguage(const std::string& language) {
    std::string lang = language;
    // Turns a locale name such as "pt_BR" into the form "pt-BR".
    std::replace(lang.begin(), lang.end(), '_', '-');
    execWhenDone([lang] {
        // Zeroed so that the language is the only criterion; a language without a match falls back
        // to "en" below.
        espeak_VOICE props{};
        props.languages = lang.c_str();
        if (espeak_SetVoiceByProperties(&props) == EE_OK) return;
        props.languages = "en";
        check("espeak_SetVoiceByProperties", espeak_SetVoiceByProperties(&props));
    });
}

std::string info() {
    static const std::string version = [] {
        const char* v = espeak_Info(nullptr);
        return std::string(v ? v : "");
    }();
    return version;
}

// Maps the file name of each variant to the name shown for it. Built once, so the translation of
// "none" and the files found at the first call stay for the process.
std::map<std::string, std::string> getVariantDict() {
    static const std::map<std::string, std::string> variants = [] {
        std::map<std::string, std::string> out{{"none", _("none")}};
        const char* data = nullptr;
        espeak_Info(&data);
        if (data == nullptr) return out;
        std::error_code ec;
        const auto folder = std::filesystem::path(data) / "voices" / "!v";
        // A missing or unreadable folder sets ec, which skips the loop and leaves just "none".
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
             it.increment(ec)) {
            // Separate from ec, so that a file whose type cannot be read is skipped without ending
            // the loop.
            std::error_code type_ec;
            if (!it->is_regular_file(type_ec)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            if (!in) {
                log().warn("Couldn't parse espeak variant file {}", it->path().filename().string());
                continue;
            }
            for (std::string line; std::getline(in, line);) {
                if (!line.starts_with("name ")) continue;
                std::string shown = line.substr(5);
                // The stream is binary, so a line from a file with Windows line ends still carries
                // its "\r", which goes here along with trailing blanks.
                while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back())))
                    shown.pop_back();
                if (!shown.empty() && shown.find(' ') == std::string::npos) {
                    // The files are Latin-1.
                    std::u32string wide(shown.begin(), shown.end());
                    // Where char is signed, byte 0xE9 was widened to 0xFFFFFFE9; the cast brings
                    // back 0xE9, which is also its Unicode code point.
                    for (auto& c : wide) c = static_cast<unsigned char>(c);
                    out[it->path().filename().string()] = utils::utf32_to_utf8(wide);
                }
                break;
            }
        }
        return out;
    }();
    return variants;
}

std::optional<std::string> get_espeak_directory() { return std::nullopt; }

void terminate_espeak() {
    auto& r = rt();
    if (!is_running()) return;
    try {
        // stop first, to cut short a running synthesis and drop queued speech. The empty entry
        // then lets the remaining changes run before the worker leaves, and the join makes sure
        // the worker is out of the library before espeak_Terminate.
        stop();
        enqueue(Entry{});
        if (r.bgThread.joinable()) r.bgThread.join();
        espeak_Terminate();
        r.library_rate = 0;
        r.player->close();
    } catch (const std::exception& e) {
        log().debug("Ending eSpeak NG: {}", e.what());
    }
    // Locked only after the join, since the worker needs this mutex to finish. The reset also runs
    // when a step above failed, so that is_running turns false either way.
    std::lock_guard lock(r.mutex);
    r.player.reset();
    r.onIndexReached = nullptr;
    r.queue.clear();
    r.unfinished = 0;
    r.running = false;
}

}  // namespace lexivore::speechdriver::_espeak
