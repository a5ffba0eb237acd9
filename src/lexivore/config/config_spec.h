// The configuration spec: for every key of every known section its type, default and limits.
//
// Spec text has one line per key inside "[section]" lines:
//     text_view_margins = integer(default=10, min=0, max=100)
//     announce_ui_messages = boolean(default=True)
//     last_update_check = float(default=0)
//     recent_terms = list(default=list())
//     language = string(default="default")
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lexivore::config {

// A setting's value; keys the spec does not know hold their text.
using Value = std::variant<std::string, bool, std::int64_t, double, std::vector<std::string>>;

enum class ValueType { String, Boolean, Integer, Float, List };

std::string_view type_name(ValueType type);

// A value in the form the configuration file writes it (see ini_codec.h).
std::string encode_value(const Value& value);

struct KeySpec {
    std::string key;
    ValueType type = ValueType::String;
    Value default_value;
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;

    // Converts a raw file value (see ini_codec.h); none when it is of the wrong type or out of
    // the limits.
    std::optional<Value> convert(std::string_view raw) const;
    // Whether a value assigned by code fits this key; an integer may be given to a float key.
    std::optional<Value> accept(const Value& value) const;
};

struct SectionSpec {
    std::string name;
    std::vector<KeySpec> keys;
    const KeySpec* find(std::string_view key) const;
};

class ConfigSpec {
public:
    ConfigSpec() = default;
    // Raises ValueError on a malformed line.
    static ConfigSpec parse(std::string_view text);

    // Puts each section of `other` in, replacing a section of the same name.
    void merge(const ConfigSpec& other);
    const SectionSpec* find(std::string_view section) const;
    const KeySpec* find(std::string_view section, std::string_view key) const;
    const std::vector<SectionSpec>& sections() const { return sections_; }

private:
    std::vector<SectionSpec> sections_;
};

// The sections every process knows: "general", "history", "appearance" and "advanced".
const ConfigSpec& base_spec();

}  // namespace lexivore::config
