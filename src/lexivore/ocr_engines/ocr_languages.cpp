/*
 * Compares engine languages in two ways: by locale, through the equality operator, and by the
 * engine's own code, the given name. Labels use both to spot codes that would read alike, and
 * lookup tries the code before it falls back to the locale.
 */
#include "lexivore/ocr_engines/ocr_languages.h"

#include "lexivore/i18n/translate.h"

namespace lexivore::ocr_engines {

std::string language_description(const i18n::LocaleInfo& language,
                                 const std::vector<i18n::LocaleInfo>& languages) {
    // The accurate Baidu engine's automatic detection is English by locale only.
    if (language.given_locale_name() == "auto_detect") return _("Auto Detect");
    std::string description = language.description();
    for (const auto& other : languages) {
        // The language's own entry is passed over because its given name is equal. With "chi_sim"
        // and "chi_tra" in the list, each finds the other and gets its code as a suffix.
        if (other == language && other.given_locale_name() != language.given_locale_name()) {
            if (!language.given_locale_name().empty()) {
                description += " (" + language.given_locale_name() + ")";
            }
            // One clash is enough; going on would append the code again for a third code of the
            // locale.
            break;
        }
    }
    return description;
}

std::optional<std::size_t> find_language(const std::vector<i18n::LocaleInfo>& languages,
                                         const i18n::LocaleInfo& wanted) {
    // The code goes first because a locale match stops too early: "chi_tra" sought in "chi_sim",
    // "chi_tra" gives 1 here, but 0 by locale.
    if (!wanted.given_locale_name().empty()) {
        for (std::size_t i = 0; i < languages.size(); ++i) {
            if (languages[i].given_locale_name() == wanted.given_locale_name()) return i;
        }
    }
    for (std::size_t i = 0; i < languages.size(); ++i) {
        if (languages[i] == wanted) return i;
    }
    return std::nullopt;
}

}  // namespace lexivore::ocr_engines
