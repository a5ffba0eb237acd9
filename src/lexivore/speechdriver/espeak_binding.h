// The process's one eSpeak NG runtime: the linked library in synchronous mode, one buffered wave
// player, and one worker thread with a queue of calls. The worker synthesises one request at a
// time; the library hands audio and marks back on the worker, the audio goes to the player,
// whose feeding waits until the chunk before has played, so synthesis is paced by playback.
//
// Requests carry the generation of the runtime when they were queued; `stop` bumps it, so a
// request the worker has just taken, or one queued before the stop, is never spoken after it.
// Reads of parameters and of the current voice answer cached values: the library's own state
// must not be read while the worker synthesises.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lexivore::speechdriver::_espeak {

inline constexpr int minRate = 80;
inline constexpr int maxRate = 449;
inline constexpr int minPitch = 0;
inline constexpr int maxPitch = 99;
inline constexpr const char* META_BOOKMARK_START = "$MLXV_START";
// Parameter ids of the library.
inline constexpr int espeakRATE = 1;
inline constexpr int espeakVOLUME = 2;
inline constexpr int espeakPITCH = 3;

// What reaches the engine that issued a request: a mark's name (index marks as their number),
// or none at the end of the request's speech.
using MarkCallback = std::function<void(const std::optional<std::string>& name)>;

struct Voice {
    std::string name;
    std::string identifier;  // "gmw/en-US" or with a variant "gmw/en-US+klatt"
    std::string language;    // the first language, "en-us"
};

// Starts the runtime once per process (later calls do nothing). OSError when the library does
// not start; WaveOutError when no audio device opens (the reason logged once).
void initialize(MarkCallback onIndexReached);
bool is_running();

// Queues the SSML text (UTF-8, SSML; never phoneme input) with the callback of its issuer.
void speak(const std::string& ssml, MarkCallback issuer);
void stop();
void pause(bool switch_);

// Immediately when the worker is idle, else after what is queued. RuntimeError
// "espeak_SetParameter: code N" when the library refuses a change that ran at once.
void setParameter(int param, int value, int relative = 0);
// The value last set (or the library's value at start).
int getParameter(int param, int current = 1);

const std::vector<Voice>& getVoiceList();
// The voice last selected; none before any.
std::optional<Voice> getCurrentVoice();
void setVoice(const Voice& voice);
void setVoiceByName(const std::string& name);
void setVoiceAndVariant(const std::optional<std::string>& voice = std::nullopt,
                        const std::optional<std::string>& variant = std::nullopt);
void setVoiceByLanguage(const std::string& language);
std::string info();
// Variant file names to their shown names, "none" first.
std::map<std::string, std::string> getVariantDict();
// Debian's data folder is the library's own: none is passed.
std::optional<std::string> get_espeak_directory();
int sample_rate();

// Ends the runtime: stops, ends and joins the worker, terminates the library, closes the player.
// Called from the application's shutdown, never from a static destructor.
void terminate_espeak();

}  // namespace lexivore::speechdriver::_espeak
