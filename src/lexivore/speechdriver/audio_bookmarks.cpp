/*
 * Turns the URI of an audio file into a bookmark name and, when such a name comes back, into a
 * file path that is played. The URI is cut down to its path first and percent-decoded after that,
 * so escaped characters cannot be mistaken for separators.
 */
#include "lexivore/speechdriver/audio_bookmarks.h"

#include <cctype>

#include "lexivore/platforms/sound_player.h"
#include "lexivore/utils/text.h"

namespace lexivore::speechdriver {

std::string create_audio_bookmark_name(std::string_view file_uri) {
    return std::string(AUDIO_BOOKMARK_PREFIX) + std::string(file_uri);
}

bool process_audio_bookmark(std::string_view bookmark_name) {
    if (!bookmark_name.starts_with(AUDIO_BOOKMARK_PREFIX)) return false;
    const auto uri = bookmark_name.substr(AUDIO_BOOKMARK_PREFIX.size());
    platforms::play_sound_file(_audio_uri_to_filepath(uri));
    return true;
}

std::filesystem::path _audio_uri_to_filepath(std::string_view uri) {
    std::string_view path = uri;
    if (const auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        // "file://host/path": the path starts at the first slash after the host.
        const auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    } else if (path.starts_with("file:")) {
        path.remove_prefix(5);
    }
    // Drop the query and fragment, which no file path has.
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) {
        // Must come before decoding: "a%23b.wav#t" is cut to "a%23b.wav" and then decoded to
        // "a#b.wav".
        path = path.substr(0, end);
    }
    std::string decoded = utils::percent_decode(path);
    std::size_t slashes = 0;
    while (slashes < decoded.size() && decoded[slashes] == '/') ++slashes;
    // For "/C:/sounds/a.wav" one slash is counted, then "C" and ":" match. The size test comes
    // first so that neither index runs past the end.
    const bool drive = decoded.size() >= slashes + 2 &&
                       std::isalpha(static_cast<unsigned char>(decoded[slashes])) &&
                       decoded[slashes + 1] == ':';
    if (drive) return std::filesystem::path(decoded.substr(slashes));  // a Windows path, as it is
    if (slashes > 1) {
        decoded.erase(0, slashes - 1);
    }
    return std::filesystem::absolute(std::filesystem::path(decoded));
}

}  // namespace lexivore::speechdriver
