// ISO 639 three-letter language codes (terminological and bibliographic) to two-letter ones,
// from a table generated at build time from the iso-codes package.
#pragma once

#include <optional>
#include <string_view>

namespace lexivore::i18n {

std::optional<std::string_view> iso639_two_letter_code(std::string_view three_letter_code);

}  // namespace lexivore::i18n
