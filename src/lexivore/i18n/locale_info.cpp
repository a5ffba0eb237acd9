/*
 * Turns language identifiers into checked ICU locales and formats names, dates and percentages for
 * them. The LocaleInfo constructor unifies separators, has parse_identifier check the parts and
 * keeps ICU's form of the result, so the other methods work on a locale that passed those checks.
 * from_three_letter_code tries that constructor first and the ISO 639 table after it. A refused
 * identifier raises ValueError, except in the free is_rtl, which answers false.
 */
#include "lexivore/i18n/locale_info.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/gregocal.h>
#include <unicode/locdspnm.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include "lexivore/errors.h"
#include "lexivore/i18n/iso639.h"

namespace lexivore::i18n {

namespace {

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// "fr-FR" and "fr FR" both become "fr_FR"; letter case is left to parse_identifier.
std::string normalise(std::string_view identifier) {
    std::string out(identifier);
    std::replace_if(out.begin(), out.end(), [](char c) { return c == ' ' || c == '-'; }, '_');
    return out;
}

// False for empty text, so empty parts are refused. The cast matters because the <cctype> tests
// are undefined for negative char values.
bool all_of(std::string_view s, int (*test)(int)) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

std::string cased(std::string_view s, bool upper) {
    std::string out(s);
    for (auto& c : out) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(upper ? std::toupper(u) : std::tolower(u));
    }
    return out;
}

// The languages CLDR has data for.
const std::set<std::string, std::less<>>& known_languages() {
    // Built once, on first use. The set folds the many regional locales of a language into one
    // code, and std::less<> lets it be searched with a string_view.
    static const auto languages = [] {
        std::set<std::string, std::less<>> out;
        int32_t count = 0;
        const icu::Locale* all = icu::Locale::getAvailableLocales(count);
        for (int32_t i = 0; i < count; ++i) out.emplace(all[i].getLanguage());
        return out;
    }();
    return languages;
}

// language[_Script][_TERRITORY][_VARIANT...], each part checked before ICU sees it (ICU takes
// anything).
std::optional<icu::Locale> parse_identifier(std::string_view id) {
    // "zh_hant_tw" gives three parts. "fr_" gives "fr" and an empty part, which the variant loop
    // refuses.
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t sep = id.find('_');
        parts.push_back(id.substr(0, sep));
        if (sep == std::string_view::npos) break;
        id.remove_prefix(sep + 1);
    }
    std::size_t i = 0;
    if (parts[0].size() < 2 || parts[0].size() > 3 || !all_of(parts[0], std::isalpha)) {
        return std::nullopt;
    }
    std::string name = cased(parts[i++], false);
    // Four letters are a script, written with one capital: "zh_hant_tw" ends up as "zh_Hant_TW".
    if (i < parts.size() && parts[i].size() == 4 && all_of(parts[i], std::isalpha)) {
        std::string script = cased(parts[i++], false);
        script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(script[0])));
        name += "_" + script;
    }
    bool alpha_territory = false;
    // A territory is two letters or three digits, as in "es_419". Only the lettered kind is
    // checked against ICU's country codes further down.
    if (i < parts.size() && ((parts[i].size() == 2 && all_of(parts[i], std::isalpha)) ||
                             (parts[i].size() == 3 && all_of(parts[i], std::isdigit)))) {
        alpha_territory = std::isalpha(static_cast<unsigned char>(parts[i][0])) != 0;
        name += "_" + cased(parts[i++], true);
    }
    // What is left must be variants of one to eight letters or digits; a single bad part refuses
    // the whole identifier.
    for (; i < parts.size(); ++i) {
        if (parts[i].size() > 8 || !all_of(parts[i], std::isalnum)) return std::nullopt;
        name += "_" + cased(parts[i], true);
    }
    icu::Locale locale(name.c_str());
    // Being well formed is not enough: the language must also be among those ICU has locales for.
    if (locale.isBogus() || !known_languages().count(std::string_view(locale.getLanguage()))) {
        return std::nullopt;
    }
    // An empty three-letter country code means ICU does not know the territory. Numeric regions
    // such as 419 stand for no single country, so they skip this test.
    if (alpha_territory && *locale.getISO3Country() == '\0') return std::nullopt;
    return locale;
}

// Names the locale `of` in the language of `in`, capitalised for a menu. The text is empty if ICU
// cannot supply the names.
std::string display_name(const icu::Locale& in, const icu::Locale& of) {
    UDisplayContext context[] = {UDISPCTX_CAPITALIZATION_FOR_UI_LIST_OR_MENU};
    std::unique_ptr<icu::LocaleDisplayNames> names(
        icu::LocaleDisplayNames::createInstance(in, context, 1));
    icu::UnicodeString out;
    if (names) names->localeDisplayName(of, out);
    return utf8(out);
}

std::optional<icu::DateFormat::EStyle> width(std::string_view name) {
    if (name == "short") return icu::DateFormat::kShort;
    if (name == "medium") return icu::DateFormat::kMedium;
    if (name == "long") return icu::DateFormat::kLong;
    if (name == "full") return icu::DateFormat::kFull;
    return std::nullopt;
}

std::string format_udate(const icu::Locale& locale, const std::string& name, UDate when, bool date_only,
                         std::string_view format, bool localized) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> formatter;
    // A width name such as "medium" selects the locale's own style; other text is an ICU pattern
    // such as "yyyy-MM-dd", for which date_only has no effect.
    if (const auto style = width(format)) {
        formatter.reset(date_only ? icu::DateFormat::createDateInstance(*style, locale)
                                  : icu::DateFormat::createDateTimeInstance(*style, *style, locale));
    } else {
        formatter = std::make_unique<icu::SimpleDateFormat>(
            icu::UnicodeString::fromUTF8(icu::StringPiece(format.data(), static_cast<int32_t>(format.size()))),
            locale, status);
    }
    // The style factories report failure by a null pointer, the pattern constructor through
    // status, so both are tested.
    if (!formatter || U_FAILURE(status)) {
        throw ValueError(fmt::format("Cannot format dates as \"{}\" in {}", format, name));
    }
    // The formatter takes ownership of the zone. `localized` chooses between the default time zone
    // and UTC; the language of the text is the same either way.
    formatter->adoptTimeZone(localized ? icu::TimeZone::createDefault()
                                       : icu::TimeZone::createTimeZone("Etc/UTC"));
    // ICU turns to the Julian calendar before 1582; the instants were counted without it.
    if (auto* gregorian = dynamic_cast<icu::GregorianCalendar*>(const_cast<icu::Calendar*>(formatter->getCalendar()))) {
        status = U_ZERO_ERROR;
        // Moves the switch to the lowest double, so the Gregorian rules apply to early dates too.
        // Other kinds of calendar skip this block.
        gregorian->setGregorianChange(-std::numeric_limits<double>::max(), status);
    }
    icu::UnicodeString out;
    formatter->format(when, out);
    return utf8(out);
}

}  // namespace

// given_locale_name_ keeps the caller's spelling: "fr-FR" is stored there unchanged, while
// identifier_ becomes "fr_FR".
LocaleInfo::LocaleInfo(std::string_view identifier, std::string_view given_locale_name)
    : identifier_(normalise(identifier)),
      given_locale_name_(given_locale_name.empty() ? identifier : given_locale_name) {
    auto locale = parse_identifier(identifier_);
    if (!locale) throw ValueError(fmt::format("Invalid locale identifier {}.", identifier));
    locale_ = *locale;
    // Taken from the parsed locale, not from the input, so "FR" gives "fr".
    language_ = locale_.getLanguage();
    name_ = locale_.getName();
}

// Goes through the text form and its checks, so a locale with keywords, such as
// "de@collation=phonebook", throws ValueError.
LocaleInfo LocaleInfo::from_icu(const icu::Locale& locale) { return LocaleInfo(locale.getName()); }

LocaleInfo LocaleInfo::from_three_letter_code(std::string_view lang_code) {
    try {
        return LocaleInfo(lang_code);
    } catch (const ValueError&) {
    }
    // The whole code is tried first, then the part before the first underscore: "ger_DE" is looked
    // up as "ger_de" and then as "ger". The territory is lost in the result, but
    // given_locale_name_ keeps the full input.
    const std::string code = cased(normalise(lang_code), false);
    for (const std::string_view candidate :
         {std::string_view(code), std::string_view(code).substr(0, code.find('_'))}) {
        if (auto two = iso639_two_letter_code(candidate)) {
            try {
                return LocaleInfo(*two, lang_code);
            } catch (const ValueError&) {
            }
        }
    }
    throw ValueError(fmt::format("Invalid 3-letter language code {}.", lang_code));
}

// Drops script, territory and variants: zh_Hant_TW gives zh, and a bare language gives itself.
LocaleInfo LocaleInfo::parent() const { return LocaleInfo(language_); }

// The script is left out: zh_Hant_TW gives "zh-TW", and zh_Hant alone gives "zh". pylang builds on
// this, so the keys of the available languages lack the script too.
std::string LocaleInfo::ietf_tag() const {
    const std::string territory = locale_.getCountry();
    return territory.empty() ? language_ : language_ + "-" + territory;
}

std::string LocaleInfo::pylang() const {
    std::string tag = ietf_tag();
    std::replace(tag.begin(), tag.end(), '-', '_');
    return tag;
}

bool LocaleInfo::is_rtl() const { return locale_.isRightToLeft(); }

std::string LocaleInfo::english_name() const {
    return display_name(icu::Locale::getEnglish(), locale_);
}

std::string LocaleInfo::native_name() const { return display_name(locale_, locale_); }

std::string LocaleInfo::description() const {
    const std::string native = native_name();
    const std::string english = english_name();
    // French gives "French (Français)"; English, whose two names agree, gives just "English".
    return native == english ? native : english + " (" + native + ")";
}

std::string LocaleInfo::format_datetime(std::chrono::system_clock::time_point when, bool date_only,
                                        std::string_view format, bool localized) const {
    // UDate is a double counting milliseconds since 1970, so finer fractions are dropped here.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    return format_udate(locale_, name_, static_cast<UDate>(ms.count()), date_only, format, localized);
}

std::string LocaleInfo::format_datetime(std::chrono::sys_seconds when, bool date_only, std::string_view format,
                                        bool localized) const {
    // Made a double before the multiplication, so a very large count of seconds cannot overflow an
    // integer; 90 seconds become 90000.0.
    return format_udate(locale_, name_, static_cast<UDate>(when.time_since_epoch().count()) * 1000.0, date_only,
                        format, localized);
}

// Takes a fraction, not a percentage: 0.25 gives "25%" in English.
std::string LocaleInfo::format_percentage(double fraction) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> formatter(
        icu::NumberFormat::createPercentInstance(locale_, status));
    if (!formatter || U_FAILURE(status)) {
        throw ValueError(fmt::format("Cannot format percentages in {}", name_));
    }
    icu::UnicodeString out;
    formatter->format(fraction, out);
    return utf8(out);
}

bool LocaleInfo::should_be_considered_equal_to(const LocaleInfo& other, bool strict) const {
    // Without strict, en_US and en_GB count as equal because only the language is compared.
    return strict ? *this == other : language_ == other.language_;
}

bool is_rtl(std::string_view identifier) {
    try {
        return LocaleInfo(identifier).is_rtl();
    } catch (const ValueError&) {
        // Text that names no known locale is treated as left-to-right instead of throwing.
        return false;
    }
}

}  // namespace lexivore::i18n
