/*
 * Turns spec text into rules for each key and checks values against them. ConfigSpec::parse cuts
 * the text into sections and key lines and hands the part after a key's first '=' to make_key,
 * which runs SpecLineParser over it and builds a KeySpec. KeySpec::convert then judges raw text
 * from the file, and KeySpec::accept judges values assigned by code. A mistake in spec text throws
 * ValueError, while a value that does not fit gives an empty optional, so the caller decides what
 * follows.
 */
#include "lexivore/config/config_spec.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "lexivore/config/ini_codec.h"
#include "lexivore/errors.h"
#include "lexivore/utils/text.h"

namespace lexivore::config {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Blanks and letter case do not count, so the True of the base spec passes. Other words and empty
// text give none, not false, so a wrong value is not taken for a switched-off one.
std::optional<bool> parse_bool(std::string_view text) {
    const std::string t = utils::ascii_lower(trim(text));
    if (t == "true" || t == "yes" || t == "on" || t == "1") return true;
    if (t == "false" || t == "no" || t == "off" || t == "0") return false;
    return std::nullopt;
}

// Numbers never go through the C locale, whose decimal separator may be a comma.
template <class T>
std::optional<T> parse_number(std::string_view text) {
    text = trim(text);
    // from_chars refuses a leading '+', so one is dropped and "+5" reads as 5. "+-5" keeps its '+'
    // and fails; dropping it would let -5 through.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up: "12px" stops after "12" and is refused, as is a number too
    // large for T.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool within(const KeySpec& spec, std::int64_t v) {
    return (!spec.min || v >= *spec.min) && (!spec.max || v <= *spec.max);
}

// One parameter of a spec line: a quoted text, a bare word, or list(...).
struct Argument {
    std::string text;
    bool quoted = false;
    // Set for list(...) even when it has no items, so make_key can tell an empty list from a
    // quoted text or bare word.
    std::optional<std::vector<std::string>> list;
};

// Reads one definition from left to right. The helpers share the position i_: each starts there
// and leaves it just after what it read. The definition is viewed, not copied, so it must outlive
// the parser, and type and args are complete only once run returns.
class SpecLineParser {
public:
    explicit SpecLineParser(std::string_view s) : s_(s) {}

    std::string type;
    std::map<std::string, Argument> args;

    // "integer(default=10, min=0)" gives type "integer" and the args default "10" and min "0".
    // Empty parentheses leave args empty. A comma must be followed by another name, so a trailing
    // one fails in identifier.
    void run() {
        type = identifier();
        expect('(');
        blanks();
        if (peek() != ')') {
            for (;;) {
                blanks();
                std::string name = identifier();
                blanks();
                expect('=');
                blanks();
                Argument arg = argument();
                if (!args.emplace(name, std::move(arg)).second) fail("repeated parameter " + name);
                blanks();
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                break;
            }
        }
        expect(')');
        blanks();
        if (i_ != s_.size()) fail("text after the type");
    }

private:
    [[noreturn]] void fail(const std::string& why) {
        throw ValueError(fmt::format("Bad spec \"{}\": {}", s_, why));
    }
    // The '\0' past the end matches nothing the callers look for, so their loops stop and expect
    // fails instead of reading beyond s_.
    char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
    void blanks() {
        while (peek() == ' ' || peek() == '\t') ++i_;
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected ") + c);
        ++i_;
    }
    std::string identifier() {
        const std::size_t start = i_;
        while (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_') ++i_;
        if (start == i_) fail("expected a name");
        return std::string(s_.substr(start, i_ - start));
    }
    std::string quoted() {
        const char q = s_[i_];
        // Between double quotes a backslash takes the next character with it, so \" does not end
        // the text; between single quotes it is ordinary. A backslash at the very end carries i_
        // past the size, which is why the check below uses >=.
        const std::size_t start = i_++;
        while (i_ < s_.size() && s_[i_] != q) i_ += (s_[i_] == '\\' && q == '"') ? 2 : 1;
        if (i_ >= s_.size()) fail("unterminated quote");
        ++i_;
        auto text = decode_text(s_.substr(start, i_ - start));
        if (!text) fail("bad quoted text");
        return *text;
    }
    Argument argument() {
        Argument arg;
        if (peek() == '"' || peek() == '\'') {
            arg.text = quoted();
            arg.quoted = true;
            return arg;
        }
        if (s_.substr(i_, 5) == "list(") {
            i_ += 5;
            arg.list.emplace();
            blanks();
            while (peek() != ')') {
                // Also ends the loop for a list that is never closed: peek then gives '\0', which
                // is no quote.
                if (peek() != '"' && peek() != '\'') fail("list items must be quoted");
                arg.list->push_back(quoted());
                blanks();
                if (peek() == ',') ++i_;
                blanks();
            }
            ++i_;
            return arg;
        }
        const std::size_t start = i_;
        while (i_ < s_.size() && peek() != ',' && peek() != ')') ++i_;
        arg.text = std::string(trim(s_.substr(start, i_ - start)));
        return arg;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

// Builds the rules of one key and throws on a default that cannot be read as its type or breaks
// its limits. Without a written default the key gets an empty text, false, 0, 0.0 or an empty
// list.
KeySpec make_key(std::string key, std::string_view definition) {
    SpecLineParser p(definition);
    p.run();
    KeySpec spec;
    spec.key = std::move(key);
    const auto bad = [&](std::string_view why) {
        return ValueError(fmt::format("Bad spec for {}: {}", spec.key, why));
    };
    for (const auto& [name, arg] : p.args) {
        if (name != "default" && name != "min" && name != "max") throw bad("unknown parameter " + name);
        if (name != "default" && p.type != "integer") throw bad("limits apply to integers only");
    }
    const Argument* def = p.args.count("default") ? &p.args.at("default") : nullptr;
    if (p.type == "string") {
        spec.type = ValueType::String;
        spec.default_value = def ? def->text : std::string();
    } else if (p.type == "boolean") {
        spec.type = ValueType::Boolean;
        auto v = def ? parse_bool(def->text) : std::optional<bool>(false);
        if (!v) throw bad("bad default");
        spec.default_value = *v;
    } else if (p.type == "integer") {
        spec.type = ValueType::Integer;
        // Limits are read before the default because within needs them in place to judge it.
        for (const char* limit : {"min", "max"}) {
            if (!p.args.count(limit)) continue;
            auto v = parse_number<std::int64_t>(p.args.at(limit).text);
            if (!v) throw bad(std::string("bad ") + limit);
            (std::string_view(limit) == "min" ? spec.min : spec.max) = *v;
        }
        auto v = def ? parse_number<std::int64_t>(def->text) : std::optional<std::int64_t>(0);
        // The implied 0 is checked too: integer(min=1) with no default throws, as 0 is below 1.
        if (!v || !within(spec, *v)) throw bad("bad default");
        spec.default_value = *v;
    } else if (p.type == "float") {
        spec.type = ValueType::Float;
        auto v = def ? parse_number<double>(def->text) : std::optional<double>(0.0);
        if (!v) throw bad("bad default");
        spec.default_value = *v;
    } else if (p.type == "list") {
        spec.type = ValueType::List;
        if (def && !def->list) throw bad("a list default is written list(...)");
        spec.default_value = def ? *def->list : std::vector<std::string>();
    } else {
        throw bad("unknown type " + p.type);
    }
    return spec;
}

// Goes through the same parser as other spec text, so a slip here shows up as a ValueError from
// base_spec. [advanced] has no keys but is still a known section.
constexpr std::string_view kBaseSpec = R"([general]
language = string(default="default")
announce_ui_messages = boolean(default=True)
show_file_name_as_title = boolean(default=False)
open_with_last_position = boolean(default=True)
auto_check_for_updates = boolean(default=True)
last_update_check = float(default=0)
play_pagination_sound = boolean(default=True)
include_page_label = boolean(default=False)
show_reading_progress_percentage = boolean(default=True)
use_continuous_reading = boolean(default=True)

[history]
recent_terms = list(default=list())
last_folder = string(default="")
set_file_assoc = integer(default=0)

[appearance]
apply_text_styles = boolean(default=True)
start_maximized = boolean(default=False)
show_application_toolbar = boolean(default=True)
use_opendyslexic_font = boolean(default=False)
font_facename = string(default="")
font_family = string(default="")
font_point_size = integer(default=12)
use_bold_font = boolean(default=False)
text_view_margins = integer(default=10, min=0, max=100)
text_wrap = boolean(default=False)

[advanced]
)";

}  // namespace

std::string_view type_name(ValueType type) {
    switch (type) {
        case ValueType::String: return "string";
        case ValueType::Boolean: return "boolean";
        case ValueType::Integer: return "integer";
        case ValueType::Float: return "float";
        case ValueType::List: return "list";
    }
    return "?";
}

std::optional<Value> KeySpec::convert(std::string_view raw) const {
    // Lists branch off before decode_text, which refuses a value with a comma outside quotes.
    if (type == ValueType::List) {
        std::optional<Value> out;
        if (auto items = decode_list(raw)) out.emplace(std::move(*items));
        return out;
    }
    auto text = decode_text(raw);
    if (!text) return std::nullopt;
    switch (type) {
        case ValueType::String:
            return std::make_optional<Value>(std::move(*text));
        case ValueType::Boolean:
            if (auto b = parse_bool(*text)) return std::make_optional<Value>(*b);
            return std::nullopt;
        case ValueType::Integer:
            // Quotes are already gone, so 12 and "12" both convert. With limits 0 to 100, 101
            // gives none and is not pulled back to 100.
            if (auto v = parse_number<std::int64_t>(*text); v && within(*this, *v)) {
                return std::make_optional<Value>(*v);
            }
            return std::nullopt;
        case ValueType::Float:
            if (auto v = parse_number<double>(*text)) return std::make_optional<Value>(*v);
            return std::nullopt;
        case ValueType::List:
            break;
    }
    return std::nullopt;
}

// Looks at the alternative the variant holds and never parses text: the string "5" and the bool
// true are both refused for an integer key. Store the returned value, not the argument, as the two
// can differ.
std::optional<Value> KeySpec::accept(const Value& value) const {
    switch (type) {
        case ValueType::String:
            if (std::holds_alternative<std::string>(value)) return value;
            break;
        case ValueType::Boolean:
            if (std::holds_alternative<bool>(value)) return value;
            break;
        case ValueType::Integer:
            if (const auto* v = std::get_if<std::int64_t>(&value); v && within(*this, *v)) {
                return value;
            }
            break;
        case ValueType::Float:
            if (std::holds_alternative<double>(value)) return value;
            // An integer 3 becomes 3.0 so that the stored alternative is double;
            // ConfigProvider::get<double> looks for exactly that one and throws on another.
            if (const auto* v = std::get_if<std::int64_t>(&value)) {
                return std::make_optional<Value>(static_cast<double>(*v));
            }
            break;
        case ValueType::List:
            if (std::holds_alternative<std::vector<std::string>>(value)) return value;
            break;
    }
    return std::nullopt;
}

const KeySpec* SectionSpec::find(std::string_view key) const {
    for (const auto& k : keys) {
        if (k.key == key) return &k;
    }
    return nullptr;
}

// A '#' starts a comment only at the start of a line; behind a definition it is refused as text
// after the type. A key line before the first section throws.
ConfigSpec ConfigSpec::parse(std::string_view text) {
    ConfigSpec spec;
    SectionSpec* current = nullptr;
    std::size_t line_no = 0;
    while (!text.empty()) {
        ++line_no;
        const std::size_t nl = text.find('\n');
        const std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            const std::string name(trim(line.substr(1, line.size() - 2)));
            if (name.empty() || spec.find(name)) {
                throw ValueError(fmt::format("Bad spec line {}: section {}", line_no, name));
            }
            // Growing sections_ can move its elements, so current is taken again from each
            // emplace_back and never used across one.
            current = &spec.sections_.emplace_back(SectionSpec{name, {}});
            continue;
        }
        // The first '=' ends the key; later ones, as in "text_wrap = boolean(default=False)",
        // belong to the definition.
        const std::size_t eq = line.find('=');
        if (current == nullptr || eq == std::string_view::npos) {
            throw ValueError(fmt::format("Bad spec line {}: {}", line_no, line));
        }
        std::string key(trim(line.substr(0, eq)));
        if (key.empty() || current->find(key)) {
            throw ValueError(fmt::format("Bad spec line {}: key {}", line_no, key));
        }
        current->keys.push_back(make_key(std::move(key), trim(line.substr(eq + 1))));
    }
    return spec;
}

// A section of the same name is replaced whole, so keys that only the old one had are gone.
// Pointers from an earlier find may be invalid afterwards.
void ConfigSpec::merge(const ConfigSpec& other) {
    for (const auto& section : other.sections_) {
        auto it = std::find_if(sections_.begin(), sections_.end(),
                               [&](const SectionSpec& s) { return s.name == section.name; });
        if (it != sections_.end()) {
            *it = section;
        } else {
            sections_.push_back(section);
        }
    }
}

const SectionSpec* ConfigSpec::find(std::string_view section) const {
    for (const auto& s : sections_) {
        if (s.name == section) return &s;
    }
    return nullptr;
}

const KeySpec* ConfigSpec::find(std::string_view section, std::string_view key) const {
    const auto* s = find(section);
    return s ? s->find(key) : nullptr;
}

// Parsed on the first call and shared from then on; C++ makes the initialization of a local static
// thread-safe. ConfigProvider holds its spec by value, so merging there leaves this one unchanged.
const ConfigSpec& base_spec() {
    static const ConfigSpec spec = ConfigSpec::parse(kBaseSpec);
    return spec;
}

}  // namespace lexivore::config
