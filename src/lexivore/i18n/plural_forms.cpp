/*
 * Turns a catalog's plural rule into an expression tree and evaluates it for a number. The header
 * is split at semicolons, and the parser appends the nodes of the expression to the rule's own
 * vector, children before parents, linked by index with -1 for no node. A syntax error or an
 * exceeded limit sets a flag that stays set, so a rule comes out only when the whole expression
 * was read. Choosing a form then walks the finished tree from its root without changing it.
 */
#include "lexivore/i18n/plural_forms.h"

#include <cctype>
#include <charconv>
#include <string>

namespace lexivore::i18n {

namespace {

using Node = PluralForms::Node;
using Op = Node::Op;

// Bounds the memory a rule takes and also eval's recursion: a chain such as n+n+n grows the tree
// to the left without making the parser nest any deeper.
constexpr std::size_t kMaxNodes = 1000;
// Counted in ternary() and unary(), so a pair of parentheses costs two levels: 49 nested pairs
// around n reach exactly 100 and pass, 50 fail.
constexpr int kMaxDepth = 100;

// Recursive descent over the C operators gettext allows, loosest first.
class Parser {
public:
    Parser(std::string_view s, std::vector<Node>& nodes) : s_(s), nodes_(nodes) {}

    // Answers the root's index, or -1. Text left over is an error too: "n 1" stops after n and is
    // refused.
    int parse() {
        const int root = ternary();
        blanks();
        return (ok_ && i_ == s_.size()) ? root : -1;
    }

private:
    void blanks() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    // Blanks are skipped even when the token does not follow, which is harmless because they mean
    // nothing between tokens.
    bool eat(std::string_view token) {
        blanks();
        if (s_.substr(i_, token.size()) != token) return false;
        i_ += token.size();
        return true;
    }
    // Once ok_ is false nothing more is added, so callers may pass on the -1 of a failed child
    // without checking it.
    int make(Op op, int a = -1, int b = -1, int c = -1, unsigned long value = 0) {
        if (!ok_ || nodes_.size() >= kMaxNodes) {
            ok_ = false;
            return -1;
        }
        nodes_.push_back(Node{op, value, a, b, c});
        return static_cast<int>(nodes_.size() - 1);
    }
    // Counts one level of nesting for the length of a scope. The destructor lowers the count on
    // early returns as well, so siblings do not add up.
    struct Deeper {
        Parser& p;
        explicit Deeper(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxDepth) p.ok_ = false;
        }
        ~Deeper() { --p.depth_; }
    };

    int ternary() {
        Deeper guard(*this);
        if (!ok_) return -1;
        const int cond = binary(0);
        if (!eat("?")) return cond;
        // Both branches are full ternaries, so a chain groups to the right: "n==1 ? 0 : n==2 ? 1 :
        // 2" keeps the second test inside the "no" branch.
        const int yes = ternary();
        if (!eat(":")) ok_ = false;
        const int no = ternary();
        return make(Op::If, cond, yes, no);
    }

    // Levels: ||, &&, equality, relational, additive, multiplicative.
    int binary(int level) {
        if (level == 6) return unary();
        int left = binary(level + 1);
        for (;;) {
            const Op op = next_operator(level);
            if (op == Op::Number) return left;
            const int right = binary(level + 1);
            // The result becomes the left operand of the next operator of the same level, which
            // makes them group to the left: 10-3-2 is (10-3)-2 = 5.
            left = make(op, left, right);
            if (!ok_) return -1;
        }
    }

    Op next_operator(int level) {
        blanks();
        const std::string_view rest = s_.substr(i_);
        const auto take = [&](std::string_view token, Op op) {
            i_ += token.size();
            return op;
        };
        switch (level) {
            case 0: if (rest.substr(0, 2) == "||") return take("||", Op::Or); break;
            case 1: if (rest.substr(0, 2) == "&&") return take("&&", Op::And); break;
            case 2:
                if (rest.substr(0, 2) == "==") return take("==", Op::Eq);
                if (rest.substr(0, 2) == "!=") return take("!=", Op::Ne);
                break;
            case 3:
                // The two-character operators are tried first. Otherwise "<=" would be taken as
                // "<" and the "=" left behind would fail as an operand.
                if (rest.substr(0, 2) == "<=") return take("<=", Op::Le);
                if (rest.substr(0, 2) == ">=") return take(">=", Op::Ge);
                if (rest.substr(0, 1) == "<") return take("<", Op::Lt);
                if (rest.substr(0, 1) == ">") return take(">", Op::Gt);
                break;
            case 4:
                if (rest.substr(0, 1) == "+") return take("+", Op::Add);
                if (rest.substr(0, 1) == "-") return take("-", Op::Sub);
                break;
            case 5:
                if (rest.substr(0, 1) == "*") return take("*", Op::Mul);
                if (rest.substr(0, 1) == "/") return take("/", Op::Div);
                if (rest.substr(0, 1) == "%") return take("%", Op::Mod);
                break;
        }
        return Op::Number;  // no operator of this level
    }

    int unary() {
        Deeper guard(*this);
        if (!ok_) return -1;
        blanks();
        if (s_.substr(i_, 1) == "!" && s_.substr(i_, 2) != "!=") {
            ++i_;
            // The operand is a unary, not a whole expression, so "!" binds tightest, as in C:
            // "!n%10" is (!n)%10.
            return make(Op::Not, unary());
        }
        if (eat("(")) {
            const int inner = ternary();
            if (!eat(")")) ok_ = false;
            return inner;
        }
        if (eat("n")) return make(Op::N);
        unsigned long value = 0;
        // Reads decimal digits without a sign, so "-1" is refused, and so is a number too large
        // for unsigned long.
        const auto [end, ec] = std::from_chars(s_.data() + i_, s_.data() + s_.size(), value);
        if (ec != std::errc()) {
            ok_ = false;
            return -1;
        }
        i_ = static_cast<std::size_t>(end - s_.data());
        return make(Op::Number, -1, -1, -1, value);
    }

    std::string_view s_;
    std::vector<Node>& nodes_;
    std::size_t i_ = 0;
    int depth_ = 0;
    bool ok_ = true;
};

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

}  // namespace

// Fields may come in any order, and both must be present. A repeated field replaces the earlier
// one; an unknown name refuses the whole header.
std::optional<PluralForms> PluralForms::parse(std::string_view header_value) {
    PluralForms rule;
    bool have_count = false, have_rule = false;
    while (!header_value.empty()) {
        const std::size_t semi = header_value.find(';');
        const std::string_view part = trim(header_value.substr(0, semi));
        header_value.remove_prefix(semi == std::string_view::npos ? header_value.size() : semi + 1);
        // Allows the usual semicolon at the end, and doubled ones.
        if (part.empty()) continue;
        // Splits at the first "=" only, so the comparisons in "plural=n==1 ? 0 : 1" stay in the
        // value.
        const std::size_t eq = part.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view name = trim(part.substr(0, eq));
        const std::string_view value = trim(part.substr(eq + 1));
        if (name == "nplurals") {
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(),
                                                   rule.nplurals_);
            // The whole value must be a number from 1 to 100; "2x" is refused.
            if (ec != std::errc() || end != value.data() + value.size() || rule.nplurals_ == 0 ||
                rule.nplurals_ > 100) {
                return std::nullopt;
            }
            have_count = true;
        } else if (name == "plural") {
            rule.root_ = Parser(value, rule.nodes_).parse();
            if (rule.root_ < 0) return std::nullopt;
            have_rule = true;
        } else {
            return std::nullopt;
        }
    }
    if (!have_count || !have_rule) return std::nullopt;
    return rule;
}

// The text is a constant that parse accepts, so the optional is not empty here. The comparison
// yields 0 for n == 1 and 1 for other numbers.
PluralForms PluralForms::germanic() { return *parse("nplurals=2; plural=n != 1;"); }

std::optional<std::size_t> PluralForms::index(unsigned long n) const {
    const unsigned long form = eval(root_, n);
    // With nplurals=2 and plural=n, the number 2 asks for a third form and gets none.
    if (form >= nplurals_) return std::nullopt;
    return static_cast<std::size_t>(form);
}

// Operands are evaluated through the lambdas only when an operator asks for them, which gives &&,
// || and ?: the short circuit of C. For "n%10==1 && n%100!=11 ? 0 : 1", 21 gives 1 and 21, so form
// 0; 11 gives 1 and 11, so form 1.
unsigned long PluralForms::eval(int node, unsigned long n) const {
    const Node& x = nodes_[static_cast<std::size_t>(node)];
    const auto A = [&] { return eval(x.a, n); };
    const auto B = [&] { return eval(x.b, n); };
    switch (x.op) {
        case Op::Number: return x.value;
        case Op::N: return n;
        case Op::Not: return !A();
        case Op::Mul: return A() * B();
        // The divisor comes first, since dividing by zero could end the process; such a division
        // or remainder counts as 0.
        case Op::Div: { const auto d = B(); return d == 0 ? 0 : A() / d; }
        case Op::Mod: { const auto d = B(); return d == 0 ? 0 : A() % d; }
        case Op::Add: return A() + B();
        // Unsigned, so 0-1 wraps to the largest value; as a form number, index() refuses it.
        case Op::Sub: return A() - B();
        case Op::Lt: return A() < B();
        case Op::Le: return A() <= B();
        case Op::Gt: return A() > B();
        case Op::Ge: return A() >= B();
        case Op::Eq: return A() == B();
        case Op::Ne: return A() != B();
        case Op::And: return A() && B();
        case Op::Or: return A() || B();
        case Op::If: return A() ? B() : eval(x.c, n);
    }
    return 0;
}

}  // namespace lexivore::i18n
