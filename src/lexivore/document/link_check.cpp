#include "lexivore/document/link_check.h"

#include "lexivore/utils/text.h"

namespace lexivore::document {

namespace {

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view text) {
    // Browsers drop leading and trailing C0 controls and blanks.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

bool has_control_or_space(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c == 0x7F) return true;
    }
    return false;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (utils::ascii_lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// "www", up to three digits, then a dot (as the URL finder has it).
bool is_schemeless_www(std::string_view text) {
    if (!starts_with_nocase(text, "www")) return false;
    std::size_t i = 3;
    while (i < text.size() && i < 6 && is_digit(text[i])) ++i;
    return i < text.size() && text[i] == '.' && i + 1 < text.size();
}

// A domain of letters, digits, dots and hyphens, ending in a dot, 2 to 4 letters and a slash.
bool is_schemeless_domain(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    const std::string_view domain = text.substr(0, slash);
    for (char c : domain) {
        if (!is_alpha(c) && !is_digit(c) && c != '.' && c != '-') return false;
    }
    const std::size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view tld = domain.substr(dot + 1);
    if (tld.size() < 2 || tld.size() > 4) return false;
    for (char c : tld) {
        if (!is_alpha(c)) return false;
    }
    return true;
}

// The scheme of an absolute address, lower-cased; empty when there is none.
std::string scheme_of(std::string_view text) {
    if (text.empty() || !is_alpha(text.front())) return {};
    std::string scheme;
    for (char c : text) {
        if (c == ':') return scheme;
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
        scheme.push_back(utils::ascii_lower(c));
    }
    return {};
}

enum class Use { Link, Fetch };

std::optional<std::string> check(std::string_view target, Use use) {
    target = trim(target);
    if (target.empty() || has_control_or_space(target)) return std::nullopt;
    // Schemeless forms first: "www.example.org:8080/" would otherwise read as a scheme.
    if (is_schemeless_www(target) || is_schemeless_domain(target)) return "http://" + std::string(target);
    const std::string scheme = scheme_of(target);
    const std::string_view rest = target.substr(scheme.size() + 1);
    if (scheme == "http" || scheme == "https") {
        // An authority is required: "//" and a host.
        if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/' || rest[2] == '\\') return std::nullopt;
        return std::string(target);
    }
    if (scheme == "mailto" && use == Use::Link && !rest.empty()) return std::string(target);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> allowed_link_url(std::string_view target) { return check(target, Use::Link); }

bool is_allowed_link_target(std::string_view target) { return allowed_link_url(target).has_value(); }

std::optional<std::string> allowed_fetch_url(std::string_view url) { return check(url, Use::Fetch); }

}  // namespace lexivore::document
