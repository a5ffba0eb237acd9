// Audio elements that an engine cannot play itself travel as bookmarks named "audio: <file URI>";
// when the speech reaches one, the file starts playing and speech goes on.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace lexivore::speechdriver {

inline constexpr std::string_view AUDIO_BOOKMARK_PREFIX = "audio: ";

std::string create_audio_bookmark_name(std::string_view file_uri);
// False for a name that is not an audio bookmark; otherwise the file starts playing
// asynchronously (a new one replaces a sound still playing) and the answer is true.
bool process_audio_bookmark(std::string_view bookmark_name);
// The URI's path, percent-escapes decoded, made absolute. One leading slash is kept
// ("file:///usr/share/a.wav" is /usr/share/a.wav); all go only before a drive letter
// ("file:///C:/sounds/a.wav" is C:/sounds/a.wav).
std::filesystem::path _audio_uri_to_filepath(std::string_view uri);

}  // namespace lexivore::speechdriver
