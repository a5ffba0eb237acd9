/*
 * Turns document addresses into text and back. Writing builds the bare form (scheme, format,
 * percent-encoded path) and then appends the opener arguments in their stored order; parsing cuts
 * the raw text at its separators first and decodes the pieces afterwards, so an escaped separator
 * stays data. Equality, hashing, the Base64 form and the default cache key rest on the full
 * string, so a change in quoting or argument order changes them too. File names become addresses
 * through the extension patterns of the registered formats.
 */
#include "lexivore/document/document_uri.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <ostream>

#include "lexivore/document/errors.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/utils/base64.h"
#include "lexivore/utils/text.h"

namespace lexivore::document {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Plain ASCII ranges, so the answer does not depend on the C locale as isalnum would.
bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Leaves '/' readable but not '?', '#' or '%': a raw '?' would start the query, '#' is refused by
// the parser, and '%' would be read as an escape.
bool is_path_safe(unsigned char c) {
    if (is_unreserved(c)) return true;
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
        case ';': case '=': case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

// '&', '=' and '+' are left out, unlike in a path, because the parser reads them as pair
// separator, end of key and space. The value "a&b=c" is written "a%26b%3Dc".
bool is_query_safe(unsigned char c) {
    if (is_unreserved(c)) return true;
    switch (c) {
        case '!': case '$': case '\'': case '(': case ')': case '*': case ',': case '?': case '/':
        case ':': case '@':
            return true;
        default:
            return false;
    }
}

// Works on one byte, so a multi-byte UTF-8 character becomes several escapes: bytes C3 A9 come out
// as "%C3%A9".
void append_escape(std::string& out, unsigned char c) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0x0F]);
}

// Accepts lower-case digits too, though append_escape writes upper case; -1 marks a character that
// is no hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Absent on a malformed escape or when the bytes are not UTF-8.
std::optional<std::string> unquote(std::string_view text, bool plus_is_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be there: for "%4", i + 2 is 2, which reaches the size, so the text
            // is refused.
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            // "%2B" gives 2 * 16 + 11 = 43, a literal '+'. Decoded bytes are not looked at again,
            // so it does not turn into a space.
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    // Checked on the whole result, since one character may be spread over several escapes.
    if (!utils::is_valid_utf8(out)) return std::nullopt;
    return out;
}

bool is_format_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '+';
}

[[noreturn]] void invalid_uri(std::string_view uri_string) {
    throw ValueError("Invalid uri string " + std::string(uri_string));
}

// Compares the whole pattern, "*." included and case-sensitively. When several formats list it,
// the first in registry order wins.
std::optional<std::string> format_for_pattern(const std::string& pattern) {
    for (const auto& info : document_classes()) {
        if (std::find(info->extensions.begin(), info->extensions.end(), pattern) != info->extensions.end()) {
            return info->format;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string opener_value_text(const OpenerValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::to_string(std::get<long long>(value));
}

std::string quote_uri_path(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_path_safe(c)) out.push_back(ch);
        else append_escape(out, c);
    }
    return out;
}

std::string quote_plus_query(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ') out.push_back('+');
        else if (is_query_safe(c)) out.push_back(ch);
        else append_escape(out, c);
    }
    return out;
}

// OpenerArgs

OpenerArgs::OpenerArgs(std::initializer_list<Entry> entries) {
    // Going through set keeps keys unique: a repeated key ends up with its last value at its first
    // position.
    for (const auto& [key, value] : entries) set(key, value);
}

// The pointer leads into entries_, so it is good only until an entry is added or erased.
const OpenerValue* OpenerArgs::get(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

std::optional<std::string> OpenerArgs::get_text(std::string_view key) const {
    const OpenerValue* value = get(key);
    if (value == nullptr) return std::nullopt;
    return opener_value_text(*value);
}

void OpenerArgs::set(std::string key, OpenerValue value) {
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

bool OpenerArgs::erase(std::string_view key) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

void OpenerArgs::update(const OpenerArgs& other) {
    for (const auto& [key, value] : other) set(key, value);
}

// ViewArgs

void ViewArgs::update(const ViewArgs& other) {
    // These tests ask whether a field is set, not what it holds, so a false in other replaces a
    // true here, while an absent field cannot clear ours. A field added to ViewArgs needs its own
    // line.
    if (other.decryption_key) decryption_key = other.decryption_key;
    if (other.n_attempts) n_attempts = other.n_attempts;
    if (other.member) member = other.member;
    if (other.add_to_recents) add_to_recents = other.add_to_recents;
    if (other.from_list) from_list = other.from_list;
    if (other.is_virtual) is_virtual = other.is_virtual;
    if (other.save_last_position) save_last_position = other.save_last_position;
    if (other.allow_pinning) allow_pinning = other.allow_pinning;
    if (other.cache_key) cache_key = other.cache_key;
}

// A field set explicitly to its default, such as from_list = false, still counts as set and makes
// this false.
bool ViewArgs::empty() const { return *this == ViewArgs{}; }

// DocumentUri

DocumentUri::DocumentUri(std::string format_, std::string path_, OpenerArgs openner_args_, ViewArgs view_args_)
    : format(std::move(format_)),
      path(std::move(path_)),
      openner_args(std::move(openner_args_)),
      view_args(std::move(view_args_)) {}

std::string DocumentUri::to_bare_uri_string() const {
    std::string out(LEXIVORE_URI_SCHEME);
    out += "://";
    out += format;
    out += '/';
    out += quote_uri_path(path);
    return out;
}

std::string DocumentUri::to_uri_string() const {
    std::string out = to_bare_uri_string();
    // '?' goes before the first pair and '&' before later ones; without arguments the bare form
    // comes back unchanged.
    char separator = '?';
    for (const auto& [key, value] : openner_args) {
        out.push_back(separator);
        separator = '&';
        out += quote_plus_query(key);
        out.push_back('=');
        out += quote_plus_query(opener_value_text(value));
    }
    return out;
}

DocumentUri DocumentUri::from_uri_string(std::string_view uri_string) {
    // Only our own form is accepted: "lxv://<format>/<path>?<query>". A fragment is refused
    // rather than dropped, since we never write one and dropping it would open another file.
    const std::string prefix = std::string(LEXIVORE_URI_SCHEME) + "://";
    if (uri_string.substr(0, prefix.size()) != prefix) invalid_uri(uri_string);
    if (!utils::is_valid_utf8(uri_string)) invalid_uri(uri_string);
    for (const char ch : uri_string) {
        const auto c = static_cast<unsigned char>(ch);
        // Quoting escapes these bytes in paths and queries, so a raw one there was not written by
        // to_uri_string.
        if (c < 0x20 || c == 0x7F || c == '#') invalid_uri(uri_string);
    }
    std::string_view rest = uri_string.substr(prefix.size());

    const std::size_t authority_end = std::min(rest.find_first_of("/?"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    if (authority.empty() || !std::all_of(authority.begin(), authority.end(), is_format_char)) {
        invalid_uri(uri_string);
    }
    rest.remove_prefix(authority_end);
    // Exactly the one separator after the authority; an absolute POSIX path keeps its own "/".
    if (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);

    // The split comes before decoding, so "%3F" stays in the path. Only the first '?' counts;
    // later ones belong to the query, where quoting leaves them raw.
    const std::size_t query_start = std::min(rest.find('?'), rest.size());
    const auto path = unquote(rest.substr(0, query_start), false);
    if (!path) invalid_uri(uri_string);

    OpenerArgs args;
    if (query_start < rest.size()) {
        std::string_view query = rest.substr(query_start + 1);
        while (!query.empty()) {
            const std::size_t amp = std::min(query.find('&'), query.size());
            const std::string_view pair = query.substr(0, amp);
            // For "a=1&b=2", amp is 3 and four characters go, the '&' included. For the last pair
            // amp equals the size, and min keeps the removal within bounds.
            query.remove_prefix(std::min(amp + 1, query.size()));
            if (pair.empty()) continue;
            // Only the first '=' divides, so "k=a=b" gives the value "a=b". A pair without one is
            // a key with an empty value.
            const std::size_t eq = pair.find('=');
            const auto key = unquote(pair.substr(0, eq), true);
            const auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                                            : unquote(pair.substr(eq + 1), true);
            if (!key || !value || key->empty()) invalid_uri(uri_string);
            // For a repeated key the first value wins.
            if (!args.contains(*key)) args.set(*key, *value);
        }
    }
    return DocumentUri(std::string(authority), *path, std::move(args));
}

// Runs the full parse, so true means from_uri_string accepts the text. The format need not be
// registered, as only its characters are checked.
bool DocumentUri::is_lexivore_uri(std::string_view text) {
    try {
        from_uri_string(text);
        return true;
    } catch (const ValueError&) {
        return false;
    }
}

// The last extension, lower-cased, is tried first, so "Book.EPUB" looks up "*.epub". Compound
// patterns are reached only when no format claims that one alone.
std::optional<std::string> DocumentUri::get_format_by_filename(std::string_view filename) {
    const std::string name = std::filesystem::path(std::string(filename)).filename().string();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size()) {
        if (auto found = format_for_pattern("*." + utils::ascii_lower(name.substr(dot + 1)))) return found;
    }
    // Compound extensions, longest first, case kept.
    std::vector<std::string_view> pieces;
    // The pieces are views into name, which must stay unchanged while they are in use.
    std::string_view view(name);
    while (true) {
        const std::size_t next = view.find('.');
        pieces.push_back(view.substr(0, next));
        if (next == std::string_view::npos) break;
        view.remove_prefix(next + 1);
    }
    // "book.fb2.zip" tries "*.book.fb2.zip", then "*.fb2.zip". The last piece alone is left out,
    // having been tried above.
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        std::string pattern = "*.";
        for (std::size_t j = i; j < pieces.size(); ++j) {
            if (j > i) pattern.push_back('.');
            pattern += pieces[j];
        }
        if (auto found = format_for_pattern(pattern)) return found;
    }
    return std::nullopt;
}

std::string DocumentUri::cache_key() const { return view_args.cache_key.value_or(to_uri_string()); }

// The path is made absolute and its "." and ".." parts are resolved as text only, so symbolic
// links are not followed.
DocumentUri DocumentUri::from_filename(std::string_view filename) {
    const auto format = get_format_by_filename(filename);
    if (!format) throw UnsupportedDocumentFormatError("Unsupported document format for file " + std::string(filename));
    // Relative to the folder we run in, which the stored URI outlives.
    std::string path =
        std::filesystem::absolute(std::filesystem::path(std::string(filename))).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return DocumentUri(*format, std::move(path));
}

// View arguments are not in the string form, so a URI decoded from this has them all unset.
std::string DocumentUri::base64_encode() const {
    return utils::base64_encode(to_uri_string(), utils::Base64Alphabet::UrlSafe);
}

DocumentUri DocumentUri::from_base64_encoded_string(std::string_view encoded) {
    // Padding may be missing (some shells and launchers strip it); anything else must be exact.
    std::string bytes;
    try {
        bytes = utils::base64_decode(encoded, utils::Base64Alphabet::UrlSafe,
                                     utils::Base64Padding::Optional);
    } catch (const ValueError&) {
        throw ValueError("Invalid base64-encoded document URI");
    }
    // Tested here so that undecodable bytes get this message rather than being copied into the one
    // from from_uri_string.
    if (!utils::is_valid_utf8(bytes)) throw ValueError("Invalid base64-encoded document URI");
    return from_uri_string(bytes);
}

// Arguments are merged, so a copy can add or replace them but not drop any, and replaced keys keep
// their place in the string form.
DocumentUri DocumentUri::create_copy(std::string_view format_, std::string_view path_,
                                     const OpenerArgs& openner_args_, const ViewArgs& view_args_) const {
    DocumentUri copy = *this;
    if (!format_.empty()) copy.format = std::string(format_);
    if (!path_.empty()) copy.path = std::string(path_);
    copy.openner_args.update(openner_args_);
    copy.view_args.update(view_args_);
    return copy;
}

// Parses on each call and throws ValueError when the stored text is not a valid URI, since the
// string setter stores it unchecked.
std::optional<DocumentUri> DocumentUri::fallback_uri() const {
    const auto text = openner_args.get_text("fallback_uri");
    if (!text) return std::nullopt;
    return from_uri_string(*text);
}

void DocumentUri::set_fallback_uri(const DocumentUri& uri) { openner_args.set("fallback_uri", uri.to_uri_string()); }

void DocumentUri::set_fallback_uri(std::string uri_string) { openner_args.set("fallback_uri", std::move(uri_string)); }

void DocumentUri::set_fallback_uri(const OpenerValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        // The argument is a std::string, so this picks the string overload and does not call
        // itself.
        set_fallback_uri(*text);
        return;
    }
    throw ValueError("Invalid document URI: " + opener_value_text(value));
}

// View arguments are ignored as well, since the bare form holds just format and path.
bool DocumentUri::is_equal_without_openner_args(const DocumentUri& other) const {
    return to_bare_uri_string() == other.to_bare_uri_string();
}

std::ostream& operator<<(std::ostream& out, const DocumentUri& uri) { return out << uri.to_uri_string(); }

}  // namespace lexivore::document
