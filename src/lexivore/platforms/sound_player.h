// The sound-effect player. The Linux backend (linux/sound_player.cpp) plays through SDL2 audio
// (PulseAudio, PipeWire or ALSA; the toolkit's own sound class is silent there). One sound at a time: a new one replaces the one playing. The
// device is opened for a sound and closed again once it has gone quiet.
#pragma once

#include <chrono>
#include <filesystem>

namespace lexivore::platforms {

// Returns at once: the file is loaded and the device opened on the player's thread. A file that
// cannot be read, or no audio output at all, plays nothing; the reason is logged once, and a
// device that failed to open is not tried again until the player is stopped.
void play_sound_file(const std::filesystem::path& path);

// Whether nothing is playing and the device is closed; waits up to `timeout` for that.
bool wait_for_sound_idle(std::chrono::milliseconds timeout);

// Stops playback and ends the player's thread (at shutdown; a later sound starts it again).
void stop_sound_player();

}  // namespace lexivore::platforms
