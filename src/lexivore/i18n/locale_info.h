// A locale (language, optional script and territory) as the whole program uses it: user
// interface languages, document languages, voices, OCR languages, date and percent formats.
// Immutable, so shared freely between threads; crosses into child processes as
// [identifier, given_locale_name] (locale_info_msgpack.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <unicode/locid.h>

namespace lexivore::i18n {

class LocaleInfo {
public:
    // From an identifier such as "ar", "en-us" or "pt_BR"; ValueError
    // "Invalid locale identifier {identifier}." when CLDR does not know it or it is malformed.
    explicit LocaleInfo(std::string_view identifier, std::string_view given_locale_name = {});
    static LocaleInfo from_icu(const icu::Locale& locale);
    // "fra", "fra_FR", "deu": a CLDR identifier when it is one, else the ISO 639 two-letter
    // language of the whole code or of its part before "_"; the code is kept as the given name.
    // ValueError "Invalid 3-letter language code {lang_code}." when neither works.
    static LocaleInfo from_three_letter_code(std::string_view lang_code);

    // The identifier it was made from, blanks and hyphens turned into underscores.
    const std::string& identifier() const { return identifier_; }
    const std::string& given_locale_name() const { return given_locale_name_; }
    const std::string& language() const { return language_; }
    const std::string& two_letter_language_code() const { return language_; }
    const icu::Locale& locale() const { return locale_; }

    LocaleInfo parent() const;
    // "en" or "en-US" (a script is dropped).
    std::string ietf_tag() const;
    // "en" or "en_US": catalog folders, the configuration value, LANG.
    std::string pylang() const;
    bool is_rtl() const;
    std::string english_name() const;
    std::string native_name() const;
    std::string localized_name() const { return native_name(); }
    // The native name, preceded by the English one when they differ: "French (Français)".
    std::string description() const;

    // `format` names a CLDR width ("short", "medium", "long", "full") or is a pattern. The time
    // is shown in the local time zone when `localized`, else in UTC.
    std::string format_datetime(std::chrono::system_clock::time_point when, bool date_only = false,
                                std::string_view format = "medium", bool localized = true) const;
    // The same for any instant a document may name: the clock's own time points span only the
    // years 1678 to 2262. Dates are read in the proleptic Gregorian calendar, as files write them.
    std::string format_datetime(std::chrono::sys_seconds when, bool date_only = false,
                                std::string_view format = "medium", bool localized = true) const;
    std::string format_percentage(double fraction) const;

    // Strict: the same locale; else the same language.
    bool should_be_considered_equal_to(const LocaleInfo& other, bool strict = false) const;

    bool operator==(const LocaleInfo& other) const { return name_ == other.name_; }
    std::size_t hash() const { return std::hash<std::string>{}(name_); }

private:
    std::string identifier_;
    std::string given_locale_name_;
    std::string language_;
    std::string name_;  // canonical CLDR name: equality and hashing
    icu::Locale locale_;
};

// Whether the language is written right to left; false for an invalid identifier.
bool is_rtl(std::string_view identifier);

}  // namespace lexivore::i18n

template <>
struct std::hash<lexivore::i18n::LocaleInfo> {
    std::size_t operator()(const lexivore::i18n::LocaleInfo& l) const { return l.hash(); }
};
