// A span of a page's text, in code points. Both ends count as inside for containment; as a slice
// the stop is excluded.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace lexivore::structured_text {

struct TextRange {
    std::size_t start = 0;
    std::size_t stop = 0;

    constexpr TextRange() = default;
    constexpr TextRange(std::size_t start_, std::size_t stop_) : start(start_), stop(stop_) {}

    constexpr bool contains(std::size_t position) const { return start <= position && position <= stop; }
    constexpr std::pair<std::size_t, std::size_t> astuple() const { return {start, stop}; }
    // The characters from start up to (not including) stop, clipped to the text.
    std::u32string_view as_slice(std::u32string_view text) const;

    friend constexpr bool operator==(const TextRange&, const TextRange&) = default;
    // Ordered by start, then stop.
    friend constexpr auto operator<=>(const TextRange&, const TextRange&) = default;

    template <std::size_t I>
    constexpr std::size_t get() const {
        static_assert(I < 2);
        if constexpr (I == 0) return start;
        else return stop;
    }
};

}  // namespace lexivore::structured_text

// A range unpacks like a pair: auto [start, stop] = range;
template <>
struct std::tuple_size<lexivore::structured_text::TextRange> : std::integral_constant<std::size_t, 2> {};
template <std::size_t I>
struct std::tuple_element<I, lexivore::structured_text::TextRange> {
    using type = std::size_t;
};

template <>
struct std::hash<lexivore::structured_text::TextRange> {
    std::size_t operator()(const lexivore::structured_text::TextRange& r) const noexcept {
        return std::hash<std::size_t>{}(r.start) * 1000003u ^ std::hash<std::size_t>{}(r.stop);
    }
};
