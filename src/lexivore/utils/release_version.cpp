#include "lexivore/utils/release_version.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::utils {
namespace {

// Cursor over a text it does not own, so the string behind the view must outlive it. At the end
// peek gives '\0', which is no digit, separator or letter, so callers need no bounds checks of
// their own.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}
    bool done() const { return pos_ >= text_.size(); }
    char peek() const { return done() ? '\0' : text_[pos_]; }
    bool is_digit() const { return peek() >= '0' && peek() <= '9'; }
    void skip_separator() {
        if (peek() == '.' || peek() == '-' || peek() == '_') ++pos_;
    }
    // Takes the separator only when what follows it satisfies `next`.
    template <class F>
    bool separated(F next) {
        // In "1.0.dev1" the pre- and post-release attempts each take the dot, match no word and
        // put it back, so the development step still finds it.
        const std::size_t saved = pos_;
        skip_separator();
        if (next()) return true;
        pos_ = saved;
        return false;
    }
    bool word(std::string_view w) {
        if (text_.substr(pos_, w.size()) != w) return false;
        pos_ += w.size();
        return true;
    }
    // Needs a digit at the position, which callers check with is_digit, since from_chars would
    // also accept a minus sign. A number too large for long long gives ValueError.
    long long number() {
        long long value = 0;
        const auto* begin = text_.data() + pos_;
        const auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), value);
        if (ec != std::errc{}) throw ValueError("Invalid number in version");
        pos_ += static_cast<std::size_t>(end - begin);
        return value;
    }
    // Reads 1 from both "rc1" and "rc.1"; in "rc.dev2" no digit follows the dot, so the dot stays
    // for the development part.
    std::optional<long long> optional_number() {
        const std::size_t saved = pos_;
        skip_separator();
        if (is_digit()) return number();
        pos_ = saved;
        return std::nullopt;
    }
    std::size_t pos_ = 0;

private:
    std::string_view text_;
};

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The pre-release spellings, longest first so "rc" is not read as "r".
constexpr std::pair<std::string_view, int> kPreWords[] = {
    {"alpha", 0}, {"beta", 1}, {"preview", 2}, {"pre", 2}, {"rc", 2}, {"a", 0}, {"b", 1}, {"c", 2}};
// "rev" must precede "r", otherwise "rev2" would match "r" and leave "ev2" unread.
constexpr std::string_view kPostWords[] = {"post", "rev", "r"};

}  // namespace

std::strong_ordering ReleaseVersion::operator<=>(const ReleaseVersion& other) const {
    if (const auto c = epoch <=> other.epoch; c != 0) return c;
    // The shorter list counts as padded with zeros: 1.2 against 1.2.1 compares 0 with 1 in the
    // third place. An empty list, which is what "0.0" parses to, works the same way.
    const std::size_t n = std::max(release.size(), other.release.size());
    for (std::size_t i = 0; i < n; ++i) {
        const long long a = i < release.size() ? release[i] : 0;
        const long long b = i < other.release.size() ? other.release[i] : 0;
        if (const auto c = a <=> b; c != 0) return c;
    }
    // A development release of a final version sorts before its pre-releases; a final release
    // (no pre) after them. Pre key: (-1) dev-only, (kind, number) pre, (3) none.
    const auto pre_key = [](const ReleaseVersion& v) {
        // Kinds 0 to 2 lie between the two special keys, which gives 1.0.dev1 (-1) < 1.0a1 (0, 1)
        // < 1.0rc1 (2, 1) < 1.0 (3).
        if (v.pre_kind) return std::make_tuple(*v.pre_kind, v.pre_number);
        if (!v.post && v.dev) return std::make_tuple(-1, 0LL);
        return std::make_tuple(3, 0LL);
    };
    if (const auto c = pre_key(*this) <=> pre_key(other); c != 0) return c;
    // Parsed post numbers are never negative, so -1 puts 1.0 before 1.0.post0.
    const long long post_a = post ? *post : -1;
    const long long post_b = other.post ? *other.post : -1;
    if (const auto c = post_a <=> post_b; c != 0) return c;
    // Without a dev part a version comes after its development releases.
    const long long dev_a = dev ? *dev : std::numeric_limits<long long>::max();
    const long long dev_b = other.dev ? *other.dev : std::numeric_limits<long long>::max();
    return dev_a <=> dev_b;
}

ReleaseVersion parse_release_version(std::string_view input) {
    const std::string lowered = ascii_lower(trim(input));
    Scanner s(lowered);
    ReleaseVersion v;
    s.word("v");
    if (!s.is_digit()) throw ValueError("Invalid version: '" + std::string(input) + "'");
    // May turn out to be the epoch: "1!2.0" reads 1 here, and after the ! the release starts again
    // with 2.
    long long first = s.number();
    if (s.peek() == '!') {
        s.word("!");
        v.epoch = first;
        if (!s.is_digit()) throw ValueError("Invalid version: '" + std::string(input) + "'");
        first = s.number();
    }
    v.release.push_back(first);
    while (s.peek() == '.') {
        ++s.pos_;
        if (!s.is_digit()) {
            --s.pos_;  // a separator before a pre-, post- or development part
            break;
        }
        v.release.push_back(s.number());
    }
    while (!v.release.empty() && v.release.back() == 0) v.release.pop_back();

    s.separated([&] {
        for (const auto& [word, kind] : kPreWords) {
            if (s.word(word)) {
                v.pre_kind = kind;
                v.pre_number = s.optional_number().value_or(0);
                return true;
            }
        }
        return false;
    });
    const bool post = s.separated([&] {
        for (const auto word : kPostWords) {
            if (s.word(word)) {
                v.post = s.optional_number().value_or(0);
                return true;
            }
        }
        return false;
    });
    // "1.0-1" is a post-release too.
    if (!post && s.peek() == '-') {
        ++s.pos_;
        if (!s.is_digit()) throw ValueError("Invalid version: '" + std::string(input) + "'");
        v.post = s.number();
    }
    s.separated([&] {
        if (!s.word("dev")) return false;
        v.dev = s.optional_number().value_or(0);
        return true;
    });
    // A local part ("+ubuntu1") does not take part in the ordering.
    if (s.peek() == '+') {
        ++s.pos_;
        if (s.done()) throw ValueError("Invalid version: '" + std::string(input) + "'");
        while (!s.done()) {
            const char c = s.peek();
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) {
                throw ValueError("Invalid version: '" + std::string(input) + "'");
            }
            ++s.pos_;
        }
    }
    // Catches what no step consumed, such as "foo" in "1.0foo".
    if (!s.done()) throw ValueError("Invalid version: '" + std::string(input) + "'");
    return v;
}

// The upstream text is parsed first, so when neither text parses the result is false.
bool is_newer_version(std::string_view current, std::string_view upstream) {
    ReleaseVersion upstream_version;
    try {
        upstream_version = parse_release_version(upstream);
    } catch (const ValueError&) {
        get_logger("utils.release_version")
            ->warn("Cannot compare versions: current '{}', upstream '{}'", current, upstream);
        return false;
    }
    try {
        // Equal versions give false: 1.0 and 1.0.0 both reduce to the release list {1}.
        return parse_release_version(current) < upstream_version;
    } catch (const ValueError&) {
        get_logger("utils.release_version")
            ->warn("Cannot compare versions: current '{}', upstream '{}'", current, upstream);
        return true;
    }
}

}  // namespace lexivore::utils
