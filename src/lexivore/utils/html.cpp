/*
 * Copies text character by character, replacing five markup characters with entities; existing
 * entities are escaped again, so "&lt;" becomes "&amp;lt;".
 */
#include "lexivore/utils/html.h"

namespace lexivore::utils {

std::string escape_html(std::string_view text) {
    std::string out;
    // An eighth extra leaves room for some entities before the string must grow.
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace lexivore::utils
