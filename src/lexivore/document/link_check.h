// The one gate for addresses that leave the program: links the user activates (handed to the
// browser or mail program) and URLs the program fetches. Every link resolution and activation
// goes through it, whatever the document format.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lexivore::document {

// The address to open for a link target, or none when it may not be opened. Only http, https
// and mailto pass; a schemeless "www..." or "domain.tld/..." counts as http and gets "http://"
// in front. Anything else (javascript:, file:, data:, custom schemes, relative references) is
// refused, and so is any address holding white space or control characters, which browsers
// would strip and so could hide a scheme.
std::optional<std::string> allowed_link_url(std::string_view target);
bool is_allowed_link_target(std::string_view target);

// The same gate for URLs the program downloads: http and https only.
std::optional<std::string> allowed_fetch_url(std::string_view url);

}  // namespace lexivore::document
