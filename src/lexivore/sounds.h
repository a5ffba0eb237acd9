// Named sound effects: "<name>.wav" in the "soundfiles" folder of the resources, each made at its
// first use and kept for the life of the process.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace lexivore {

class SoundFile {
public:
    explicit SoundFile(std::filesystem::path path) : path_(std::move(path)) {}
    const std::filesystem::path& path() const { return path_; }
    // Starts playing and returns at once, from any thread; a new sound replaces one still
    // playing. A missing or unreadable file plays nothing.
    void play() const;

private:
    std::filesystem::path path_;
};

// "clipboard", "close_document", ... in table order.
const std::vector<std::string_view>& sound_names();

// The cached sound of that name; KeyError for a name outside the table.
const SoundFile& sounds(std::string_view name);

// Plays the sound of that name; a name outside the table is logged and plays nothing.
void play_sound(std::string_view name);

}  // namespace lexivore
