// The sound-effect player. The Linux backend (linux/sound_player.cpp) plays through SDL2 audio
// (PulseAudio, PipeWire or ALSA; the toolkit's own sound class is silent there). One sound at a time: a new one replaces the one playing. The
// device is opened for a sound and closed again once it has gone quiet.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace lexivore::platforms {

// Returns at once: the file is loaded and the device opened on the player's thread. A file that
// cannot be read, or no audio output at all, plays nothing; the reason is logged once, and a
// device that failed to open is not tried again until the player is stopped.
void play_sound_file(const std::filesystem::path& path);

// The same, waiting until the sound has played (or was replaced or stopped); false when it
// could not be played. For speech that must go on only after the sound.
bool play_sound_file_and_wait(const std::filesystem::path& path);

// Whether nothing is playing and the device is closed; waits up to `timeout` for that.
bool wait_for_sound_idle(std::chrono::milliseconds timeout);

// Stops playback and ends the player's thread (at shutdown; a later sound starts it again),
// after running the shutdown actions of the program's other audio outputs.
void stop_sound_player();

// Starts SDL's audio once per process for every audio output of the program (sounds, speech);
// false, with the reason logged once, when there is no audio at all.
bool init_sdl_audio();
// An action run by stop_sound_player, first, for another audio output (its players stop).
void add_audio_shutdown_action(std::function<void()> action);

}  // namespace lexivore::platforms
