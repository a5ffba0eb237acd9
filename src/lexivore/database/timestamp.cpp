/*
 * Turns UTC time points into the text kept in date columns and back, and hands out the stamps for
 * new and changed rows. The parser checks the fixed positions the formatter writes. The only
 * shared state is the last stamp given out, held in an atomic so that threads need no lock.
 */
#include "lexivore/database/timestamp.h"

#include <atomic>
#include <charconv>

#include <fmt/format.h>

namespace lexivore::database {

namespace {
using namespace std::chrono;

// Digits are checked first because from_chars would take a minus sign and would stop quietly at a
// stray character.
bool read_int(std::string_view text, std::size_t pos, std::size_t len, int& out) {
    if (pos + len > text.size()) return false;
    for (std::size_t i = pos; i < pos + len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return std::from_chars(text.data() + pos, text.data() + pos + len, out).ec == std::errc();
}
}  // namespace

Timestamp utc_now() {
    static std::atomic<std::int64_t> last{0};
    auto now = time_point_cast<microseconds>(system_clock::now()).time_since_epoch().count();
    auto prev = last.load();
    std::int64_t next;
    do {
        // If the clock reads 100 and the last stamp was 105, this gives 106. A failed exchange
        // reloads prev, so next is worked out afresh.
        next = now > prev ? now : prev + 1;
    } while (!last.compare_exchange_weak(prev, next));
    return Timestamp(microseconds(next));
}

std::string format_timestamp(Timestamp t) {
    // floor rounds down even before 1970, so the time of day is never negative.
    const auto day = floor<days>(t);
    const year_month_day ymd(day);
    const hh_mm_ss<microseconds> hms(t - day);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:06}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                       hms.subseconds().count());
}

std::optional<Timestamp> parse_timestamp(std::string_view text) {
    int y, mo, d, h, mi, s;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' ||
        (text[10] != ' ' && text[10] != 'T') || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    if (!read_int(text, 0, 4, y) || !read_int(text, 5, 2, mo) || !read_int(text, 8, 2, d) ||
        !read_int(text, 11, 2, h) || !read_int(text, 14, 2, mi) || !read_int(text, 17, 2, s)) {
        return std::nullopt;
    }
    std::int64_t micros = 0;
    std::size_t pos = 19;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits past the sixth are dropped, not rounded; ".5" is padded to 500000.
            if (digits < 6) {
                micros = micros * 10 + (text[pos] - '0');
                ++digits;
            }
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 6; ++digits) micros *= 10;
    }
    if (pos != text.size()) return std::nullopt;
    const year_month_day ymd{year(y), month(static_cast<unsigned>(mo)),
                             day(static_cast<unsigned>(d))};
    // Second 60 is let through for leap seconds: 12:34:60 becomes 12:35:00.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return Timestamp(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(s) + microseconds(micros);
}

}  // namespace lexivore::database
