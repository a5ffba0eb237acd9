/*
 * Looks up named sound effects and starts them through the platform's player. play_sound asks
 * sounds() for the cached SoundFile, which is made on first use, then plays it and turns any
 * exception into a debug message. The cache is shared by all threads under one mutex.
 */
#include "lexivore/sounds.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/sound_player.h"
#include "lexivore/test_hooks.h"

namespace lexivore {

const std::vector<std::string_view>& sound_names() {
    static const std::vector<std::string_view> names = {
        "clipboard",  "close_document", "has_note",  "invalid",       "navigation",  "ocr_end",
        "ocr_start",  "pagination",     "pinning",   "ready",         "section_end", "structured_navigation"};
    return names;
}

void SoundFile::play() const {
    // With a recording file set, the file name is written there as well; a failed write is logged
    // and the sound still plays.
    if (auto record = test_hooks::sounds_file()) {
        try {
            test_hooks::record_line(*record, path_.filename().string());
        } catch (const std::exception& error) {
            get_logger("sounds")->error("Sound not recorded: {}", error.what());
        }
    }
    platforms::play_sound_file(path_);
}

const SoundFile& sounds(std::string_view name) {
    const auto& names = sound_names();
    // Checked before the cache is touched, so an unknown name never adds an entry.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        throw KeyError("Unknown sound: " + std::string(name));
    }
    static std::mutex mutex;
    // Never deleted and never erased from, so returned references stay valid, also during static
    // destruction. std::less<> lets find() take the string_view without building a string.
    static auto* cache = new std::map<std::string, std::unique_ptr<SoundFile>, std::less<>>;
    std::lock_guard lock(mutex);
    auto it = cache->find(name);
    if (it == cache->end()) {
        auto file = std::make_unique<SoundFile>(
            resources_path("soundfiles", std::string(name) + ".wav"));
        it = cache->emplace(std::string(name), std::move(file)).first;
    }
    return *it->second;
}

void play_sound(std::string_view name) {
    try {
        sounds(name).play();
    } catch (const std::exception& error) {
        get_logger("sounds")->debug("No sound {}: {}", name, error.what());
    }
}

}  // namespace lexivore
