// Dates written by people or programs in document metadata ("2001-03-02", "2001",
// "2 mars 2001", "March 2001"), read into the calendar fields they give.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lexivore/i18n/locale_info.h"

namespace lexivore::document {

// A calendar date as far as the text tells it: a year alone, a month of a year, or a full date.
struct CalendarDate {
    int year = 0;
    std::optional<unsigned> month;  // 1..12
    std::optional<unsigned> day;    // 1..31, only with a month

    friend bool operator==(const CalendarDate&, const CalendarDate&) = default;
};

// ISO 8601 forms first (year, year-month, calendar, ordinal and week dates, basic or extended,
// with an optional time and offset, which are ignored: the date is taken as written), then the
// locale's own date formats read leniently (full, long, medium and short dates, a month and
// year). Nothing when the text holds no date.
std::optional<CalendarDate> parse_date(std::string_view text, const i18n::LocaleInfo& locale);

// The date in the locale's long form ("March 2, 2001"); a month of a year or a year alone in the
// locale's form for just those fields ("March 2001", "2001").
std::string format_long_date(const CalendarDate& date, const i18n::LocaleInfo& locale);

}  // namespace lexivore::document
