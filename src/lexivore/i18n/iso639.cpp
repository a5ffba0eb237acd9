/*
 * Finds the two-letter code for a three-letter one by binary search in a table compiled into the
 * program.
 */
#include "lexivore/i18n/iso639.h"

#include <algorithm>
#include <iterator>

namespace lexivore::i18n {

namespace {
struct Row {
    std::string_view three;
    std::string_view two;
};
constexpr Row kRows[] = {
#include "lexivore/i18n/iso639_table.inc"
};
// An empty table would pass the order check below.
static_assert(std::size(kRows) > 100);
// The binary search needs this order, so an unsorted table stops the build.
static_assert(std::is_sorted(std::begin(kRows), std::end(kRows),
                             [](const Row& a, const Row& b) { return a.three < b.three; }));
}  // namespace

std::optional<std::string_view> iso639_two_letter_code(std::string_view three_letter_code) {
    const auto it = std::lower_bound(std::begin(kRows), std::end(kRows), three_letter_code,
                                     [](const Row& r, std::string_view c) { return r.three < c; });
    // lower_bound may stop at the next greater code, hence the comparison.
    if (it == std::end(kRows) || it->three != three_letter_code) return std::nullopt;
    return it->two;
}

}  // namespace lexivore::i18n
