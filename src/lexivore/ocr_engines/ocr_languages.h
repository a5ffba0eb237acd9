// Recognition languages as the user sees them. Engines name languages by their own codes
// (Tesseract's "chi_sim" and "chi_tra" are both Chinese), so a language is identified by its
// given name, and two codes of one locale are told apart by the code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lexivore/i18n/locale_info.h"

namespace lexivore::ocr_engines {

// The language's description, followed by " (<code>)" when another of `languages` shares its
// locale under another code.
std::string language_description(const i18n::LocaleInfo& language,
                                 const std::vector<i18n::LocaleInfo>& languages);

// The position in `languages` of the one `wanted` names: the same given name first, else the
// same locale when no given name decides.
std::optional<std::size_t> find_language(const std::vector<i18n::LocaleInfo>& languages,
                                         const i18n::LocaleInfo& wanted);

}  // namespace lexivore::ocr_engines
