/*
 * Turns typed or copied text into one canonical web address and opens it in a view. The text is
 * trimmed, passed through the link gate and then the fetch gate, and what both accept is parsed
 * and normalised with uriparser. A refusal travels as an empty optional with a reason;
 * normalize_url throws ValueError instead, which url_to_open catches and turns into such a
 * refusal.
 */
#include "lexivore/webservices/url_normalizer.h"

#include <uriparser/Uri.h>

#include <memory>
#include <optional>

#include "lexivore/document/document_uri.h"
#include "lexivore/document/link_check.h"
#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/reader/view.h"

namespace lexivore::webservices {
namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

struct UriFree {
    void operator()(UriUriA* uri) const {
        uriFreeUriMembersA(uri);
        delete uri;
    }
};
}  // namespace

std::string normalize_url(std::string_view url) {
    // The parsed URI points into this string instead of copying it, so the string is declared
    // before `uri` and outlives it.
    const std::string text(url);
    std::unique_ptr<UriUriA, UriFree> uri(new UriUriA{});
    const char* error_pos = nullptr;
    if (uriParseSingleUriA(uri.get(), text.c_str(), &error_pos) != URI_SUCCESS) {
        // A failed parse leaves no members to free, so release() bypasses UriFree and only the
        // struct is deleted.
        delete uri.release();
        throw ValueError("Not a web address: " + text);
    }
    const unsigned int dirty = uriNormalizeSyntaxMaskRequiredA(uri.get());
    if (dirty != URI_NORMALIZED && uriNormalizeSyntaxExA(uri.get(), dirty) != URI_SUCCESS) {
        throw ValueError("Cannot normalise the address " + text);
    }
    int length = 0;
    if (uriToStringCharsRequiredA(uri.get(), &length) != URI_SUCCESS) throw ValueError("Cannot write " + text);
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    if (uriToStringA(out.data(), uri.get(), length + 1, nullptr) != URI_SUCCESS) throw ValueError("Cannot write " + text);
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::optional<std::string> url_to_open(std::string_view text, std::string* why) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) {
        if (why) *why = _("No address was given.");
        return std::nullopt;
    }
    // The link gate gives a schemeless "example.com/page" its "http://"; the fetch gate then
    // keeps only http and https (no mailto:, file:, javascript: or dict:).
    const auto link = document::allowed_link_url(trimmed);
    const auto fetch = link ? document::allowed_fetch_url(*link) : std::nullopt;
    if (!fetch) {
        if (why) *why = _("Only web addresses starting with http:// or https:// can be opened.");
        return std::nullopt;
    }
    try {
        return normalize_url(*fetch);
    } catch (const ValueError&) {
        if (why) *why = _("This is not a valid web address.");
        return std::nullopt;
    }
}

void open_url_in_lexivore(View& view, std::string_view text) {
    // Blank text is caught before url_to_open, so its "No address was given." never reaches the
    // user from here.
    if (trim(text).empty()) {
        view.notify_invalid_action();
        return;
    }
    std::string why;
    const auto url = url_to_open(text, &why);
    if (!url) {
        view.notify_invalid_action();
        view.notify_user(_("Cannot open this address"), why, View::MessageIcon::Warning);
        return;
    }
    view.open_uri(document::DocumentUri("webpage", *url));
}

}  // namespace lexivore::webservices
