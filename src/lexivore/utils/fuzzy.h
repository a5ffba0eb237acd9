// Fuzzy matching of short texts (titles) with similarity scores from 0 to 100.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lexivore::utils {

namespace fuzz {
// Lower case, every character that is not a letter or digit a blank, blanks trimmed at the ends.
std::u32string default_process(std::string_view text);

// The scorers compare texts as they are (no processing).
// 100 * (1 - indel distance / total length): Levenshtein with a substitution costing 2.
double ratio(std::u32string_view a, std::u32string_view b);
// The best ratio of the shorter text against any same-length window of the longer one
// (windows that run over either end included).
double partial_ratio(std::u32string_view a, std::u32string_view b);
// ratio of the blank-separated words of each text, sorted.
double token_sort_ratio(std::u32string_view a, std::u32string_view b);
// ratio over the common words and the words of each text alone (100 when one text's words are
// all in the other).
double token_set_ratio(std::u32string_view a, std::u32string_view b);
// The best of the scores above, the partial ones scaled down as the lengths differ more.
double weighted_ratio(std::u32string_view a, std::u32string_view b);
}  // namespace fuzz

// (index into `choices`, score) of the choices scoring at least `score_cutoff` against the query,
// best first, ties in the order of `choices`, at most `limit`.
std::vector<std::pair<std::size_t, double>> fuzzy_rank(std::string_view query,
                                                        const std::vector<std::string>& choices,
                                                        std::size_t limit, double score_cutoff);

// A choice's text form: itself for texts, else its fmt formatting.
struct ChoiceText {
    template <class T>
    std::string operator()(const T& choice) const {
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return std::string(std::string_view(choice));
        } else {
            return fmt::format("{}", choice);
        }
    }
};

// The choices whose converted text matches the query with a weighted-ratio score of at least
// `score_cutoff` (case and punctuation ignored), best first, at most `limit` of them.
template <class T, class Converter = ChoiceText>
std::vector<T> fuzzy_search(std::string_view query, const std::vector<T>& choices,
                            std::size_t limit = 25, double score_cutoff = 50,
                            Converter string_converter = {}) {
    std::vector<std::string> texts;
    texts.reserve(choices.size());
    for (const auto& choice : choices) texts.push_back(string_converter(choice));
    std::vector<T> found;
    for (const auto& [index, score] : fuzzy_rank(query, texts, limit, score_cutoff)) {
        found.push_back(choices[index]);
    }
    return found;
}

}  // namespace lexivore::utils
