// Turning a response body into UTF-8 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lexivore::http_tools {

// The charset parameter of a Content-Type value ("text/html; charset=UTF-8" gives "UTF-8").
std::optional<std::string> charset_of(std::string_view content_type);

// The charset an HTML document declares in a <meta> element near its start.
std::optional<std::string> html_meta_charset(std::string_view html);

// A byte-order mark first, then the Content-Type charset, then (for HTML) the <meta> charset,
// else UTF-8; bytes that do not decode become U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace lexivore::http_tools
