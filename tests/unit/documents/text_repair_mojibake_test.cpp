#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexivore/structured_text/text_repair.h"
#include "lexivore/utils/text.h"

namespace lexivore::testing {
namespace {

using structured_text::fix_mojibake;

std::string fixed(const std::string& utf8) {
    return utils::utf32_to_utf8(fix_mojibake(utils::utf8_to_utf32(utf8)));
}

TEST(FixMojibake, RepairsOnlyWhatIsClearlyMisDecoded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // UTF-8 read as Windows-1252
        {"CafÃ©", "Café"},
        {"â€œquotedâ€\xC2\x9D", "“quoted”"},
        {"Ã„pfel kosten 5 â‚¬", "Äpfel kosten 5 €"},
        // UTF-8 read as Latin-1 (C1 controls where Windows-1252 has letters)
        {"\xC3\x83\xC2\x84pfel", "Äpfel"},
        // Correct text stays as it is
        {"Café", "Café"},
        {"5 €", "5 €"},
        {"Ärger über Öl", "Ärger über Öl"},
        {"日本語", "日本語"},
        {"plain ASCII", "plain ASCII"},
        {"", ""},
        // Mixed: a correct letter next to a mis-decoded one is not guessed at
        {"é and Ã©", "é and Ã©"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(fixed(input), expected) << input;
}

TEST(FixMojibake, OffByDefaultInTheRepair) {
    const std::u32string text = utils::utf8_to_utf32("CafÃ©");
    EXPECT_EQ(structured_text::repair_text(text), text);
    structured_text::TextRepairOptions options;
    options.fix_mojibake = true;
    EXPECT_EQ(utils::utf32_to_utf8(structured_text::repair_text(text, options)), "Café");
}

}  // namespace
}  // namespace lexivore::testing
