// The "Plural-Forms" rule of a message catalog: nplurals and a C expression over n that picks
// the form, such as "nplurals=2; plural=(n > 1);".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lexivore::i18n {

class PluralForms {
public:
    // None when the text is not a valid rule.
    static std::optional<PluralForms> parse(std::string_view header_value);
    // The rule catalogs without a header follow: two forms, the first for n == 1.
    static PluralForms germanic();

    std::size_t count() const { return nplurals_; }
    // The form for n; none when the expression answers a form the catalog does not have.
    std::optional<std::size_t> index(unsigned long n) const;

    struct Node {
        enum class Op : std::uint8_t {
            Number, N, Not, Mul, Div, Mod, Add, Sub, Lt, Le, Gt, Ge, Eq, Ne, And, Or, If
        };
        Op op;
        unsigned long value = 0;
        int a = -1, b = -1, c = -1;
    };

private:
    PluralForms() = default;
    unsigned long eval(int node, unsigned long n) const;

    std::size_t nplurals_ = 2;
    std::vector<Node> nodes_;
    int root_ = -1;
};

}  // namespace lexivore::i18n
