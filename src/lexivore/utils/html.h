// HTML escaping for text we put into generated HTML.
#pragma once

#include <string>
#include <string_view>

namespace lexivore::utils {

// "&", "<", ">", the double quote ("&quot;") and the single quote ("&apos;") as entities.
std::string escape_html(std::string_view text);

}  // namespace lexivore::utils
