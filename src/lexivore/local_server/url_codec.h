// Percent-decoding and query building for the local server's routes (through uriparser).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexivore::local_server {

// "%41+b" -> "A+b": %XX sequences only; '+' stays as it is. A malformed sequence is kept.
std::string percent_decode(std::string_view text);

// "epub=epubs/x y" -> "epub=epubs%2Fx%20y": each name and value percent-encoded, joined by "&".
std::string encode_query(const std::vector<std::pair<std::string, std::string>>& items);

// "a=1&b=x%20y" -> {{"a","1"},{"b","x y"}} ('+' read as a space, as forms send it).
std::vector<std::pair<std::string, std::string>> decode_query(std::string_view query);

}  // namespace lexivore::local_server
