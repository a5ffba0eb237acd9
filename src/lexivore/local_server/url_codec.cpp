/*
 * Wraps uriparser's C functions, which work on character ranges and raw buffers, so that callers
 * handle only strings and pairs. Each function copies its result out of the library's buffers
 * before it returns.
 */
#include "lexivore/local_server/url_codec.h"

#include <uriparser/Uri.h>

namespace lexivore::local_server {

std::string percent_decode(std::string_view text) {
    std::string buffer(text);
    // The in-place decoder works on a zero-terminated string.
    buffer.push_back('\0');
    // Keeps "+" and line breaks as they are; the result is never longer than the input.
    const char* end = uriUnescapeInPlaceExA(buffer.data(), URI_FALSE, URI_BR_DONT_TOUCH);
    // Drops the terminator and the bytes left over from decoding: "%41+b" shrinks from five to
    // three.
    buffer.resize(static_cast<std::size_t>(end - buffer.data()));
    return buffer;
}

std::string encode_query(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string query;
    for (const auto& [name, value] : items) {
        // Each item adds at least its "=", so only the first finds the query empty.
        if (!query.empty()) query += '&';
        for (const std::string* part : {&name, &value}) {
            // Six bytes per input byte at most (line breaks normalised); three are enough here.
            std::string out(part->size() * 6 + 1, '\0');
            const char* end = uriEscapeExA(part->data(), part->data() + part->size(), out.data(),
                                           URI_FALSE, URI_FALSE);
            out.resize(static_cast<std::size_t>(end - out.data()));
            query += out;
            if (part == &name) query += '=';
        }
    }
    return query;
}

std::vector<std::pair<std::string, std::string>> decode_query(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> items;
    UriQueryListA* list = nullptr;
    int count = 0;
    if (uriDissectQueryMallocExA(&list, &count, query.data(), query.data() + query.size(), URI_TRUE,
                                 URI_BR_DONT_TOUCH) != URI_SUCCESS) {
        return items;
    }
    for (const UriQueryListA* item = list; item != nullptr; item = item->next) {
        // An item without "=" has a null value, so "a" and "a=" both give an empty string.
        items.emplace_back(item->key ? item->key : "", item->value ? item->value : "");
    }
    uriFreeQueryListA(list);
    return items;
}

}  // namespace lexivore::local_server
