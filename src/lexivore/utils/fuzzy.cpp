/*
 * Scores how alike two texts are, from 0 to 100, and ranks a list of choices against a query. The
 * scorers rest on `ratio`, which measures the longest common subsequence; the others change what
 * it is given: sliding windows, sorted words, or shared and unshared words. `weighted_ratio` picks
 * and scales these by how much the lengths differ. Ranking first normalises query and choices with
 * `default_process`, because the scorers themselves treat case and punctuation as differences.
 */
#include "lexivore/utils/fuzzy.h"

#include <algorithm>
#include <unicode/uchar.h>

#include "lexivore/utils/text.h"

namespace lexivore::utils {

namespace fuzz {

namespace {
constexpr double kUnbaseScale = 0.95;

// Longest common subsequence, one row at a time.
std::size_t lcs_length(std::u32string_view a, std::u32string_view b) {
    // The row then follows the shorter text, which keeps the memory small. The result is the same
    // either way round.
    if (a.size() < b.size()) std::swap(a, b);
    std::vector<std::size_t> row(b.size() + 1, 0);
    for (const char32_t ca : a) {
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            // Before the assignment row[j] still holds the previous row's value, while row[j - 1]
            // is already the current row's. `diagonal` keeps the previous row's value at j - 1,
            // which has been overwritten by now.
            row[j] = ca == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The words are views into `text`, so the text must outlive them. Runs of white space produce no
// empty words.
std::vector<std::u32string_view> split_words(std::u32string_view text) {
    std::vector<std::u32string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && u_isUWhiteSpace(static_cast<UChar32>(text[i]))) ++i;
        std::size_t j = i;
        while (j < text.size() && !u_isUWhiteSpace(static_cast<UChar32>(text[j]))) ++j;
        if (j > i) words.push_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

std::u32string join(const std::vector<std::u32string_view>& words) {
    std::u32string out;
    for (const auto& word : words) {
        if (!out.empty()) out += U' ';
        out += word;
    }
    return out;
}

std::vector<std::u32string_view> sorted_words(std::u32string_view text) {
    auto words = split_words(text);
    std::sort(words.begin(), words.end());
    return words;
}

// Makes word order irrelevant: "york new" and "new york" both become "new york".
std::u32string sorted_text(std::u32string_view text) { return join(sorted_words(text)); }

// The sort has to come first: std::unique removes only neighbouring duplicates, and the set
// operations in `word_sets` need sorted input.
std::vector<std::u32string_view> unique_sorted_words(std::u32string_view text) {
    auto words = sorted_words(text);
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// The parts token_set_ratio compares: the common words, then each text's own words.
struct WordSets {
    std::vector<std::u32string_view> common, only_a, only_b;
};

WordSets word_sets(std::u32string_view a, std::u32string_view b) {
    const auto wa = unique_sorted_words(a);
    const auto wb = unique_sorted_words(b);
    WordSets sets;
    std::set_intersection(wa.begin(), wa.end(), wb.begin(), wb.end(),
                          std::back_inserter(sets.common));
    std::set_difference(wa.begin(), wa.end(), wb.begin(), wb.end(),
                        std::back_inserter(sets.only_a));
    std::set_difference(wb.begin(), wb.end(), wa.begin(), wa.end(),
                        std::back_inserter(sets.only_b));
    return sets;
}

template <class Scorer>
double set_score(std::u32string_view a, std::u32string_view b, Scorer scorer) {
    // A text without words scores 0 here, even against another such text, whereas `ratio` gives
    // 100 for two empty texts.
    if (split_words(a).empty() || split_words(b).empty()) return 0;
    const auto sets = word_sets(a, b);
    // With no words of its own left, one text's words are all contained in the other's.
    if (!sets.common.empty() && (sets.only_a.empty() || sets.only_b.empty())) return 100;
    const std::u32string common = join(sets.common);
    auto with_common = [&](const std::vector<std::u32string_view>& own) {
        std::u32string text = common;
        // The blank goes in only between two non-empty parts, so that no stray blank counts as a
        // shared character.
        if (!text.empty() && !own.empty()) text += U' ';
        return text + join(own);
    };
    const std::u32string a_text = with_common(sets.only_a);
    const std::u32string b_text = with_common(sets.only_b);
    return std::max({scorer(common, a_text), scorer(common, b_text), scorer(a_text, b_text)});
}

// Needs a non-empty `shorter` that is no longer than `longer`: with m of 0 the countdown from m -
// 1 would wrap around. `partial_ratio` sees to both.
double partial_ratio_ordered(std::u32string_view shorter, std::u32string_view longer) {
    const std::size_t m = shorter.size();
    const std::size_t n = longer.size();
    double best = 0;
    // Returns true once the best score reaches 100, which lets the loops stop early as nothing can
    // beat it.
    auto consider = [&](std::u32string_view window) {
        best = std::max(best, ratio(shorter, window));
        return best >= 100;
    };
    // Windows that start before the longer text: its prefixes shorter than the short text.
    for (std::size_t k = 1; k < m; ++k) {
        // A cut-off window can win: "abcd" against "cdxx" scores 50 on the full window, but 66.7
        // on the prefix "cd" (200 * 2 / 6).
        if (consider(longer.substr(0, k))) return best;
    }
    for (std::size_t i = 0; i + m <= n; ++i) {
        if (consider(longer.substr(i, m))) return best;
    }
    // And windows that run over its end.
    for (std::size_t k = m - 1; k >= 1; --k) {
        if (consider(longer.substr(n - k))) return best;
    }
    return best;
}
}  // namespace

// Characters are replaced one for one, so inner blanks are not merged: "Don't Panic!" becomes "don
// t panic". A text with no letter or digit comes out empty, which `weighted_ratio` scores 0.
std::u32string default_process(std::string_view text) {
    std::u32string out = utf8_to_utf32(text);
    for (char32_t& c : out) {
        const auto cp = static_cast<UChar32>(c);
        c = u_isalnum(cp) ? static_cast<char32_t>(u_tolower(cp)) : U' ';
    }
    const auto first = out.find_first_not_of(U' ');
    if (first == std::u32string::npos) return {};
    return out.substr(first, out.find_last_not_of(U' ') - first + 1);
}

// Twice the common subsequence over the total length, as a percentage: "abcd" and "abed" share 3
// characters, so 200 * 3 / 8 = 75. Two empty texts count as equal, which also avoids dividing by
// zero.
double ratio(std::u32string_view a, std::u32string_view b) {
    const std::size_t total = a.size() + b.size();
    if (total == 0) return 100;
    return 200.0 * static_cast<double>(lcs_length(a, b)) / static_cast<double>(total);
}

double partial_ratio(std::u32string_view a, std::u32string_view b) {
    if (a.empty() || b.empty()) return a.empty() && b.empty() ? 100 : 0;
    if (a.size() < b.size()) return partial_ratio_ordered(a, b);
    if (b.size() < a.size()) return partial_ratio_ordered(b, a);
    // At equal lengths either text could be the one that is cut into windows, and the results may
    // differ, so both orders are tried to keep the score symmetric.
    return std::max(partial_ratio_ordered(a, b), partial_ratio_ordered(b, a));
}

double token_sort_ratio(std::u32string_view a, std::u32string_view b) {
    return ratio(sorted_text(a), sorted_text(b));
}

double token_set_ratio(std::u32string_view a, std::u32string_view b) {
    return set_score(a, b, [](std::u32string_view x, std::u32string_view y) { return ratio(x, y); });
}

// Below a length ratio of 1.5 whole texts are compared; from there on partial matches count too,
// scaled by 0.9, or by 0.6 from a ratio of 8. Lengths 10 and 30 give 3, so a perfect partial match
// scores 90 and a perfect partial word match 100 * 0.95 * 0.9 = 85.5.
double weighted_ratio(std::u32string_view a, std::u32string_view b) {
    // Also keeps the division by the shorter length below from dividing by zero.
    if (a.empty() || b.empty()) return 0;
    const double base = ratio(a, b);
    const double length_ratio = static_cast<double>(std::max(a.size(), b.size())) /
                                static_cast<double>(std::min(a.size(), b.size()));
    if (length_ratio < 1.5) {
        return std::max({base, token_sort_ratio(a, b) * kUnbaseScale,
                         token_set_ratio(a, b) * kUnbaseScale});
    }
    const double partial_scale = length_ratio < 8 ? 0.9 : 0.6;
    const double partial_sort = partial_ratio(sorted_text(a), sorted_text(b));
    const double partial_set = set_score(
        a, b, [](std::u32string_view x, std::u32string_view y) { return partial_ratio(x, y); });
    return std::max({base, partial_ratio(a, b) * partial_scale,
                     partial_sort * kUnbaseScale * partial_scale,
                     partial_set * kUnbaseScale * partial_scale});
}

}  // namespace fuzz

std::vector<std::pair<std::size_t, double>> fuzzy_rank(std::string_view query,
                                                        const std::vector<std::string>& choices,
                                                        std::size_t limit, double score_cutoff) {
    const std::u32string processed_query = fuzz::default_process(query);
    std::vector<std::pair<std::size_t, double>> ranked;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const double score =
            fuzz::weighted_ratio(processed_query, fuzz::default_process(choices[i]));
        if (score >= score_cutoff) ranked.emplace_back(i, score);
    }
    // Stable, so that equal scores keep the order of `choices`. The cut to `limit` has to wait
    // until after it, or better matches further down would be lost.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    if (ranked.size() > limit) ranked.resize(limit);
    return ranked;
}

}  // namespace lexivore::utils
