// The INI layer of the configuration: sections of "key = value" lines, and the text forms of
// single texts and lists.
//
// A text is written bare unless it holds a comma, a quote, a "#", a control character, bytes
// that are not UTF-8, or blanks at either end (or is an empty list item). Quoted texts take the
// first form that fits: "text" when it holds no double quote, no backslash and nothing to
// escape; 'text' when it holds no single quote and nothing to escape; else "text" with
// backslash escapes (\\ \" \n \r \t \xHH), which carries any bytes at all. A list is its items
// joined by ", ", a single item followed by a comma, and an empty list as a lone comma.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/errors.h"

namespace lexivore::config {

LEXIVORE_DEFINE_ERROR(IniParseError, ValueError);

struct IniEntry {
    std::string key;
    std::string raw;  // the value as written, without its comment and surrounding blanks
};

struct IniSection {
    std::string name;  // "" for the keys above the first section
    std::vector<IniEntry> entries;
};

struct IniDocument {
    std::vector<IniSection> sections;
};

// Reads UTF-8 text (a leading BOM is skipped). Lines that are neither blank, a "#" comment, a
// "[section]" nor "key = value", bad quoting, and duplicate keys or sections raise IniParseError.
IniDocument parse_ini(std::string_view text);
std::string write_ini(const IniDocument& document);

std::string encode_text(std::string_view text);
std::string encode_list(const std::vector<std::string>& items);
// A raw value as one text; none when it is a list (it holds a separating comma).
std::optional<std::string> decode_text(std::string_view raw);
// A raw value as a list; a single text is a list of one, an empty value an empty list.
std::optional<std::vector<std::string>> decode_list(std::string_view raw);

}  // namespace lexivore::config
