// Web addresses as the reader opens them: trimmed, passed through the address gate, and
// normalised (scheme and host in canonical case, percent-encoding made canonical), so that
// one address always gives the same document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lexivore {
class View;
}

namespace lexivore::webservices {

// The syntax-normalised form; normalising it again gives the same text. ValueError when the
// text is not an address.
std::string normalize_url(std::string_view url);

// The address a typed or copied text opens, or nothing with the reason in `why`: blank text,
// or a scheme other than http and https (a schemeless "example.com/page" is taken as http).
std::optional<std::string> url_to_open(std::string_view text, std::string* why = nullptr);

// Trims and checks the text, then opens it as a "webpage" document. Blank text rings the bell;
// a refused address rings it and says why.
void open_url_in_lexivore(View& view, std::string_view text);

}  // namespace lexivore::webservices
