/*
 * Reads INI text into an ordered IniDocument, writes one back as text, and translates between raw
 * values and the texts or lists they stand for. Both directions meet in scan_value: parse_ini uses
 * it to check the quoting and find where a value ends, then stores the raw text with its quotes,
 * and decode_text and decode_list scan that raw text again for its items. encode_item chooses a
 * form that scan_value reads back unchanged, so a new quoting rule has to be made on both sides.
 * Comments and blank lines are not kept in the document.
 */
#include "lexivore/config/ini_codec.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "lexivore/utils/text.h"

namespace lexivore::config {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t len;
    char32_t cp;
    // Leads 0xC0 and 0xC1 could only begin an overlong form, so two-byte sequences start at 0xC2.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

struct Scanned {
    std::vector<std::string> items;
    // Runs parallel to items. It tells a written "" from a gap between commas, since both give an
    // empty item.
    std::vector<bool> quoted;
    bool is_list = false;
    std::size_t end = 0;  // where the value ends (a comment or the end of the line follows)
};

// Splits a value into its items; returns an error text when the quoting is broken.
std::optional<std::string> scan_value(std::string_view s, Scanned& out) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    const auto skip_blanks = [&] {
        while (i < n && is_blank(s[i])) ++i;
    };
    skip_blanks();
    out.end = i;
    // An empty value, or one that is only a comment, succeeds with no items at all.
    if (i == n || s[i] == '#') return std::nullopt;
    for (;;) {
        skip_blanks();
        if (i < n && (s[i] == '"' || s[i] == '\'')) {
            const char quote = s[i++];
            std::string item;
            bool closed = false;
            while (i < n) {
                const char c = s[i];
                if (c == quote) {
                    closed = true;
                    ++i;
                    break;
                }
                // Escapes exist only between double quotes; between single quotes a backslash is
                // plain text. A backslash as the last character is taken as it is, and the missing
                // closing quote then gives the error.
                if (quote == '"' && c == '\\' && i + 1 < n) {
                    const char e = s[i + 1];
                    i += 2;
                    switch (e) {
                        case '\\': item += '\\'; break;
                        case '"': item += '"'; break;
                        case '\'': item += '\''; break;
                        case 'n': item += '\n'; break;
                        case 'r': item += '\r'; break;
                        case 't': item += '\t'; break;
                        case 'x':
                            // Takes exactly two digits: \x1b gives 1 * 16 + 11 = 27. With fewer,
                            // the backslash and the x stay as text.
                            if (i + 1 < n && hex_digit(s[i]) >= 0 && hex_digit(s[i + 1]) >= 0) {
                                item += static_cast<char>(hex_digit(s[i]) * 16 + hex_digit(s[i + 1]));
                                i += 2;
                                break;
                            }
                            [[fallthrough]];
                        default:
                            item += '\\';
                            item += e;
                    }
                    continue;
                }
                item += c;
                ++i;
            }
            if (!closed) return "unterminated quote";
            out.items.push_back(std::move(item));
            out.quoted.push_back(true);
            out.end = i;
        } else {
            // A bare item ends at a comma or '#', even without a blank before it, so a#b yields
            // "a". A quote inside it, as in don't, is ordinary.
            const std::size_t start = i;
            while (i < n && s[i] != ',' && s[i] != '#') ++i;
            std::size_t stop = i;
            while (stop > start && is_blank(s[stop - 1])) --stop;
            out.items.emplace_back(s.substr(start, stop - start));
            out.quoted.push_back(false);
            out.end = stop;
        }
        skip_blanks();
        if (i == n || s[i] == '#') break;
        if (s[i] != ',') return "unexpected text after a quoted value";
        out.is_list = true;
        // The end moves past the comma so that parse_ini keeps it in the raw text. In a one-item
        // list such as "a", that comma is all that marks a list. Nothing after it adds no empty
        // item.
        out.end = ++i;
        skip_blanks();
        if (i == n || s[i] == '#') break;
    }
    return std::nullopt;
}

// An empty text can stand bare after '=', but in a list it would look like a gap, so there it is
// quoted.
bool needs_quotes(std::string_view s, bool in_list) {
    if (s.empty()) return in_list;
    if (is_blank(s.front()) || is_blank(s.back())) return true;
    for (char c : s) {
        if (c == ',' || c == '"' || c == '\'' || c == '#' || is_control(c)) return true;
    }
    return !utils::is_valid_utf8(s);
}

bool needs_escapes(std::string_view s) {
    return std::any_of(s.begin(), s.end(), is_control) || !utils::is_valid_utf8(s);
}

// Copies well-formed multi-byte characters whole and writes stray bytes and other control
// characters as two hex digits, so byte 0xFF becomes \xff. Without this parse_ini would refuse the
// file, as it accepts neither.
std::string escaped(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        const std::size_t len = utf8_sequence(s, i);
        if (len > 1) {
            out.append(s.substr(i, len));
            i += len;
            continue;
        }
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (len == 0 || is_control(c)) {
                    out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
                } else {
                    out += c;
                }
        }
        ++i;
    }
    out += '"';
    return out;
}

// Picks the plainest form that reads back the same: a,b becomes "a,b", and C:\a,b goes in single
// quotes, where the backslash needs no doubling. Text with both kinds of quotes, control
// characters or broken UTF-8 is escaped.
std::string encode_item(std::string_view s, bool in_list) {
    if (!needs_quotes(s, in_list)) return std::string(s);
    if (!needs_escapes(s)) {
        if (s.find('"') == std::string_view::npos && s.find('\\') == std::string_view::npos) {
            return "\"" + std::string(s) + "\"";
        }
        if (s.find('\'') == std::string_view::npos) return "'" + std::string(s) + "'";
    }
    return escaped(s);
}

}  // namespace

IniDocument parse_ini(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    if (!utils::is_valid_utf8(text)) throw IniParseError("the file is not UTF-8 text");

    IniDocument doc;
    std::set<std::string, std::less<>> section_names;
    std::set<std::string, std::less<>> keys;
    IniSection* current = nullptr;
    std::size_t line_no = 0;
    // Always throws, so the code after a failed check can rely on it, for instance that close is
    // not npos.
    const auto fail = [&](std::string_view why) {
        throw IniParseError(fmt::format("line {}: {}", line_no, why));
    };

    while (!text.empty()) {
        ++line_no;
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Runs before comments are skipped, so it covers them too. A '\r' passes only as part of
        // the line ending removed above.
        if (std::any_of(line.begin(), line.end(), [](char c) { return c != '\t' && is_control(c); })) {
            fail("control character");
        }
        std::string_view t = trim(line);
        // A byte-order mark inside the text (files joined together) is no part of a line: kept in a
        // key, it would read back as the file's own mark once that key came first.
        if (t.starts_with("\xEF\xBB\xBF")) t = trim(t.substr(3));
        if (t.empty() || t.front() == '#') continue;

        if (t.front() == '[') {
            const std::size_t close = t.find(']');
            if (close == std::string_view::npos) fail("unclosed section name");
            const std::string_view rest = trim(t.substr(close + 1));
            if (!rest.empty() && rest.front() != '#') fail("text after a section name");
            const std::string_view name = trim(t.substr(1, close - 1));
            if (name.empty() || name.find('[') != std::string_view::npos) fail("bad section name");
            if (!section_names.emplace(name).second) {
                fail(fmt::format("duplicate section \"{}\"", name));
            }
            current = &doc.sections.emplace_back(IniSection{std::string(name), {}});
            // Keys must be unique within a section only; the same key may appear in another one.
            keys.clear();
            continue;
        }

        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos) fail("not a section, a key or a comment");
        const std::string_view key = trim(t.substr(0, eq));
        if (key.empty()) fail("empty key");
        const std::string_view value = t.substr(eq + 1);
        Scanned scanned;
        if (auto error = scan_value(value, scanned)) fail(*error);
        // Keys above the first header go to a section with an empty name, made when the first such
        // key appears.
        if (current == nullptr) {
            current = &doc.sections.emplace_back(IniSection{"", {}});
            section_names.emplace("");
        }
        if (!keys.emplace(key).second) fail(fmt::format("duplicate key \"{}\"", key));
        // The value is stored still encoded and without its comment: from a = "x" # note the raw
        // text is "x" with its quotes.
        current->entries.push_back(
            {std::string(key), std::string(trim(value.substr(0, scanned.end)))});
    }
    return doc;
}

std::string write_ini(const IniDocument& document) {
    std::string out;
    const auto write_entries = [&](const IniSection& section) {
        for (const auto& e : section.entries) {
            out += e.key;
            out += e.raw.empty() ? " =" : " = ";
            out += e.raw;
            out += '\n';
        }
    };
    // The unnamed section goes first wherever it stands in the document; below a header its keys
    // would be read as part of that section.
    for (const auto& section : document.sections) {
        if (section.name.empty()) write_entries(section);
    }
    for (const auto& section : document.sections) {
        if (section.name.empty()) continue;
        if (!out.empty()) out += '\n';
        out += '[';
        out += section.name;
        out += "]\n";
        write_entries(section);
    }
    return out;
}

std::string encode_text(std::string_view text) { return encode_item(text, false); }

// A lone comma stands for the empty list, and one item gets a trailing comma so that decode_text
// refuses it as plain text.
std::string encode_list(const std::vector<std::string>& items) {
    if (items.empty()) return ",";
    if (items.size() == 1) return encode_item(items.front(), true) + ",";
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ", ";
        out += encode_item(item, true);
    }
    return out;
}

std::optional<std::string> decode_text(std::string_view raw) {
    Scanned s;
    // A set optional from scan_value is an error text, so true here means failure.
    if (scan_value(raw, s) || s.is_list) return std::nullopt;
    if (s.items.empty()) return std::string();
    return std::move(s.items.front());
}

std::optional<std::vector<std::string>> decode_list(std::string_view raw) {
    Scanned s;
    if (scan_value(raw, s)) return std::nullopt;
    // This is the lone comma of encode_list: one bare, empty item gives an empty list, not none.
    if (s.is_list && s.items.size() == 1 && !s.quoted[0] && s.items[0].empty()) return {{}};
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        // A gap, as in a,,b, is refused; an empty item has to be written as "".
        if (!s.quoted[i] && s.items[i].empty()) return std::nullopt;
    }
    return std::move(s.items);
}

}  // namespace lexivore::config
