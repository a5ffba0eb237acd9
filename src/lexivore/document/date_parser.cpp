/*
 * Reads a date written as text into a year with optional month and day, and writes such a date out
 * again in a locale's long form. Parsing trims the text and tries the ISO 8601 forms through a
 * cursor; what fails there goes to ICU's patterns for the locale only if it holds a digit and some
 * character outside the ISO set. The strict pass comes first because the ICU pass is lenient. A
 * year or year-month result leaves the other parts empty, and the writer picks a pattern without
 * them.
 */
#include "lexivore/document/date_parser.h"

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/gregocal.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace lexivore::document {

namespace {

namespace chr = std::chrono;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A left-to-right reader over ASCII text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool done() const { return at_ == text_.size(); }
    // The NUL at the end matches no digit or separator, so callers can test the next character
    // without checking for the end first.
    char peek() const { return done() ? '\0' : text_[at_]; }
    bool accept(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    // Exactly `count` digits as a number.
    std::optional<int> digits(std::size_t count) {
        // The position never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (text_.size() - at_ < count) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[at_ + i];
            if (!is_digit(c)) return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // The position moves only once all the digits are read; a failed call leaves the cursor
        // where it was.
        at_ += count;
        return value;
    }
    // How many digits follow.
    std::size_t digit_run() const {
        std::size_t n = 0;
        while (at_ + n < text_.size() && is_digit(text_[at_ + n])) ++n;
        return n;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

std::optional<CalendarDate> full_date(int year, int month, int day) {
    const chr::year_month_day date{chr::year(year), chr::month(static_cast<unsigned>(month)),
                                   chr::day(static_cast<unsigned>(day))};
    // ok() knows month lengths and leap years: 2024-02-29 passes, 2023-02-29 gives none. The raw
    // numbers are tested too, because a negative one has no dependable value once it is a chrono
    // month or day.
    if (month < 1 || day < 1 || !date.ok()) return std::nullopt;
    return CalendarDate{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

CalendarDate from_days(chr::sys_days days) {
    const chr::year_month_day date(days);
    return CalendarDate{static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                        static_cast<unsigned>(date.day())};
}

std::optional<CalendarDate> ordinal_date(int year, int ordinal) {
    const bool leap = chr::year(year).is_leap();
    if (ordinal < 1 || ordinal > (leap ? 366 : 365)) return std::nullopt;
    // Day 1 is 1 January, hence the minus one: day 60 is 29 February in 2024 but 1 March in 2023.
    return from_days(chr::sys_days(chr::year(year) / chr::January / 1) + chr::days(ordinal - 1));
}

std::optional<CalendarDate> week_date(int year, int week, int weekday) {
    if (week < 1 || week > 53 || weekday < 1 || weekday > 7) return std::nullopt;
    // Week 1 is the week that holds 4 January; weeks start on Monday.
    const chr::sys_days january4 = chr::year(year) / chr::January / 4;
    // iso_encoding counts Monday as 1 and Sunday as 7. In 2020, 4 January is a Saturday, 6, so
    // going back 5 days puts the start of week 1 on 30 December 2019; the result's year can differ
    // from the one written.
    const chr::sys_days monday = january4 - chr::days(chr::weekday(january4).iso_encoding() - 1);
    return from_days(monday + chr::days((week - 1) * 7 + (weekday - 1)));
}

// "hh[:mm[:ss[.fff]]]" or "hh[mm[ss[.fff]]]", then "Z" or "+hh[[:]mm]"; the whole rest.
bool time_and_offset(Cursor& in) {
    const auto hour = in.digits(2);
    if (!hour || *hour > 24) return false;
    // The character after the hour settles the style for the whole time. "12:3015" fails: no
    // second colon follows the minutes, so the loop stops and the leftover digits are refused at
    // the end.
    const bool extended = in.peek() == ':';
    for (int part = 0; part < 2; ++part) {
        if (extended && !in.accept(':')) break;
        if (!extended && in.digit_run() < 2) break;
        const auto value = in.digits(2);
        // Minutes stop at 59, while seconds may reach 60 for a leap second.
        if (!value || *value > (part == 0 ? 59 : 60)) return false;
    }
    if (in.accept('.') || in.accept(',')) {
        if (in.digit_run() == 0) return false;
        while (is_digit(in.peek())) in.digits(1);
    }
    if (in.accept('Z')) return in.done();
    if (in.accept('+') || in.accept('-')) {
        const auto offset_hours = in.digits(2);
        if (!offset_hours || *offset_hours > 23) return false;
        // The colon is optional here whichever style the time used.
        in.accept(':');
        if (!in.done()) {
            const auto offset_minutes = in.digits(2);
            if (!offset_minutes || *offset_minutes > 59) return false;
        }
    }
    return in.done();
}

std::optional<CalendarDate> parse_iso_date(std::string_view text) {
    Cursor in(text);
    const auto year = in.digits(4);
    if (!year) return std::nullopt;
    if (in.done()) return CalendarDate{*year, std::nullopt, std::nullopt};
    const bool extended = in.accept('-');
    std::optional<CalendarDate> date;
    if (in.accept('W')) {
        const auto week = in.digits(2);
        if (!week) return std::nullopt;
        // A week without a weekday stands for its Monday: "2024-W05" gives 29 January 2024, with
        // the day filled in.
        int weekday = 1;
        if ((!extended || in.accept('-')) && is_digit(in.peek())) weekday = *in.digits(1);
        date = week_date(*year, *week, weekday);
    } else {
        // The number of digits in a row tells the forms apart: "2024-05" is a month, "2024-123"
        // and "2024123" are day 123, "20240501" is month and day. "202405" matches none and is
        // refused.
        const std::size_t run = in.digit_run();
        if (extended && run == 2) {
            const int month = *in.digits(2);
            if (in.done()) {
                if (month < 1 || month > 12) return std::nullopt;
                return CalendarDate{*year, static_cast<unsigned>(month), std::nullopt};
            }
            if (!in.accept('-')) return std::nullopt;
            const auto day = in.digits(2);
            if (!day) return std::nullopt;
            date = full_date(*year, month, *day);
        } else if (run == 3) {
            date = ordinal_date(*year, *in.digits(3));
        } else if (!extended && run == 4) {
            // The month is read in its own statement because the order in which call arguments are
            // evaluated is not fixed, and each read moves the cursor.
            const int month = *in.digits(2);
            date = full_date(*year, month, *in.digits(2));
        } else {
            return std::nullopt;
        }
    }
    if (!date) return std::nullopt;
    if (in.done()) return date;
    if (!in.accept('T') && !in.accept(' ') && !in.accept('t')) return std::nullopt;
    // The time is checked but not used: "2024-05-01T23:00-05:00" stays 1 May, with no shift to
    // UTC.
    if (!time_and_offset(in)) return std::nullopt;
    return date;
}

icu::UnicodeString to_unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Whether nothing but blanks and full stops is left after the parsed part.
bool only_trailing_filler(const icu::UnicodeString& text, int32_t from) {
    for (int32_t i = from; i < text.length(); ++i) {
        const char16_t c = text.charAt(i);
        if (c != u' ' && c != u'.' && c != u'\u00a0' && c != u'\t') return false;
    }
    return true;
}

struct LocaleFormat {
    std::unique_ptr<icu::DateFormat> format;
    // False for patterns of month and year alone; the day ICU fills in for them is then dropped.
    bool has_day;
};

// The order matters, because the caller takes the first format that fits. The formats are built
// anew on each call, so the caller may change their settings.
std::vector<LocaleFormat> locale_formats(const icu::Locale& locale) {
    std::vector<LocaleFormat> formats;
    for (const auto style : {icu::DateFormat::kFull, icu::DateFormat::kLong, icu::DateFormat::kMedium,
                             icu::DateFormat::kShort}) {
        std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(style, locale));
        if (format) formats.push_back({std::move(format), true});
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_SUCCESS(status) && generator) {
        // A skeleton names the wanted fields, and the generator arranges them in the locale's
        // order. Those without a day come last, after the patterns with a day have had their turn.
        for (const auto& [skeleton, has_day] : {std::pair{u"yMMMMd", true}, std::pair{u"yMMMd", true},
                                               std::pair{u"yMMMM", false}, std::pair{u"yMMM", false}}) {
            // ICU calls do nothing while the status holds a failure, so without this reset one
            // failed skeleton would disable those after it.
            status = U_ZERO_ERROR;
            const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
            if (U_FAILURE(status)) continue;
            status = U_ZERO_ERROR;
            auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
            if (U_SUCCESS(status)) formats.push_back({std::move(format), has_day});
        }
    }
    return formats;
}

std::optional<CalendarDate> parse_locale_date(std::string_view text, const icu::Locale& locale) {
    const icu::UnicodeString input = to_unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    // The calendar takes ownership of the cloned zone. It and the formats must share one zone, or
    // midnight in one could fall on the neighbouring day in the other.
    icu::GregorianCalendar calendar(icu::TimeZone::getGMT()->clone(), status);
    if (U_FAILURE(status)) return std::nullopt;
    for (auto& [format, has_day] : locale_formats(locale)) {
        format->setLenient(true);
        format->setTimeZone(*icu::TimeZone::getGMT());
        icu::ParsePosition position(0);
        const UDate when = format->parse(input, position);
        // A format fits only if it consumed something and left just filler: "3 May 2024." can
        // pass, while "3 May 2024 edition" moves on to the next format.
        if (position.getErrorIndex() >= 0 || position.getIndex() == 0 ||
            !only_trailing_filler(input, position.getIndex())) {
            continue;
        }
        status = U_ZERO_ERROR;
        calendar.setTime(when, status);
        const int year = calendar.get(UCAL_EXTENDED_YEAR, status);
        // ICU counts months from 0, so January needs the added one.
        const int month = calendar.get(UCAL_MONTH, status) + 1;
        const int day = calendar.get(UCAL_DATE, status);
        if (U_FAILURE(status)) continue;
        if (has_day) return full_date(year, month, day);
        return CalendarDate{year, static_cast<unsigned>(month), std::nullopt};
    }
    return std::nullopt;
}

}  // namespace

std::optional<CalendarDate> parse_date(std::string_view text, const i18n::LocaleInfo& locale) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    if (auto iso = parse_iso_date(text)) return iso;
    // Digits and separators alone are an ISO form or nothing: lenient parsing would read
    // "2001-13-01" as some day of 2167.
    if (text.find_first_not_of("0123456789-:+.,TWZtz ") == std::string_view::npos) return std::nullopt;
    // Every date people write names its year in digits; lenient parsing would otherwise find
    // dates in plain words.
    bool has_digit = false;
    for (char c : text) has_digit = has_digit || is_digit(c);
    if (!has_digit) return std::nullopt;
    return parse_locale_date(text, locale.locale());
}

std::string format_long_date(const CalendarDate& date, const i18n::LocaleInfo& locale) {
    // Missing parts become 1 just to make a complete day for the formatter; a year of 1999 becomes
    // 1 January 1999 and prints through a year-only pattern. Parts that are present must form a
    // real date, as nothing here checks them.
    const unsigned month = date.month.value_or(1);
    const unsigned day = date.day.value_or(1);
    const chr::sys_days days = chr::year(date.year) / chr::month(month) / chr::day(day);
    const auto when = chr::system_clock::time_point(days);
    if (date.month && date.day) return locale.format_datetime(when, true, "long", false);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale.locale(), status));
    // This plain pattern stays in use when ICU cannot supply the locale's own, which may put the
    // year before the month.
    std::string pattern = date.month ? "MMMM y" : "y";
    if (U_SUCCESS(status) && generator) {
        const icu::UnicodeString best = generator->getBestPattern(date.month ? u"yMMMM" : u"y", status);
        if (U_SUCCESS(status)) pattern = to_utf8(best);
    }
    return locale.format_datetime(when, true, pattern, false);
}

}  // namespace lexivore::document
