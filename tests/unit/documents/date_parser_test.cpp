/*
 * Checks how date text becomes a calendar date and how such a date is written out again. Parsing
 * is given the text and a locale; it returns a date whose month and day may be absent, or nothing
 * when the text is no date. The tables cover ISO forms first, then forms that belong to a locale,
 * each with texts that must be refused. The last test goes the other way, from date to long form.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lexivore/document/date_parser.h"

namespace lexivore::testing {
namespace {

using document::CalendarDate;
using document::format_long_date;
using document::parse_date;
using i18n::LocaleInfo;

CalendarDate ymd(int y, unsigned m, unsigned d) { return CalendarDate{y, m, d}; }

TEST(DateParser, IsoForms) {
    const LocaleInfo en("en");
    // Ordinal and week dates must resolve to the calendar: day 061 of 2001 is 31 + 28 + 2, so 2
    // March, and Sunday of week 53 of 2004 falls on 2 January 2005. A time is checked (hour 25 is
    // refused) but does not shift the date: 23:20 at -05:00 stays 2 March, though it is 3 March in
    // UTC.
    const struct {
        const char* text;
        std::optional<CalendarDate> expected;
    } cases[] = {
        {"2001-03-02", ymd(2001, 3, 2)},
        {"  20010302 ", ymd(2001, 3, 2)},
        {"2001", CalendarDate{2001, std::nullopt, std::nullopt}},
        {"2001-03", CalendarDate{2001, 3u, std::nullopt}},
        {"2001-061", ymd(2001, 3, 2)},
        {"2000-366", ymd(2000, 12, 31)},
        {"2001-W09-5", ymd(2001, 3, 2)},
        {"2001W095", ymd(2001, 3, 2)},
        {"2004-W53-7", ymd(2005, 1, 2)},
        {"2001-03-02T10:20:30Z", ymd(2001, 3, 2)},
        {"2001-03-02T23:20:30.25-05:00", ymd(2001, 3, 2)},
        {"2001-03-02 10:20", ymd(2001, 3, 2)},
        {"20010302T102030+0100", ymd(2001, 3, 2)},
        {"2001-13-01", std::nullopt},
        {"2001-02-29", std::nullopt},
        {"2001-365x", std::nullopt},
        {"2001-366", std::nullopt},
        {"2001-03-02T25:00", std::nullopt},
        {"200103", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date(c.text, en), c.expected) << c.text;
}

TEST(DateParser, TheLocalesOwnForms) {
    // A two-digit year lands in this century here, 01 as 2001. A stray number, as in "chapter 12",
    // must not be enough to make a date.
    const struct {
        const char* locale;
        const char* text;
        std::optional<CalendarDate> expected;
    } cases[] = {
        {"en", "March 2, 2001", ymd(2001, 3, 2)},
        {"en", "Mar 2, 2001", ymd(2001, 3, 2)},
        {"en", "Friday, March 2, 2001", ymd(2001, 3, 2)},
        {"en", "3/2/01", ymd(2001, 3, 2)},
        {"en", "March 2001", CalendarDate{2001, 3u, std::nullopt}},
        {"fr", "2 mars 2001", ymd(2001, 3, 2)},
        {"de", "2. März 2001", ymd(2001, 3, 2)},
        {"en", "sometime in spring", std::nullopt},
        {"en", "Unknown", std::nullopt},
        {"en", "chapter 12 of the book", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_date(c.text, LocaleInfo(c.locale)), c.expected) << c.text;
}

// Parts that are absent are left out instead of being filled with a first month or day.
TEST(DateParser, LongForms) {
    EXPECT_EQ(format_long_date(ymd(2001, 3, 2), LocaleInfo("en")), "March 2, 2001");
    EXPECT_EQ(format_long_date(ymd(2001, 3, 2), LocaleInfo("fr")), "2 mars 2001");
    EXPECT_EQ(format_long_date(ymd(1850, 12, 31), LocaleInfo("de")), "31. Dezember 1850");
    EXPECT_EQ(format_long_date(CalendarDate{2010, 5u, std::nullopt}, LocaleInfo("en")), "May 2010");
    EXPECT_EQ(format_long_date(CalendarDate{1999, std::nullopt, std::nullopt}, LocaleInfo("en")), "1999");
}

}  // namespace
}  // namespace lexivore::testing
