/*
 * Builds a locale from the first tag alone: an invalid one gives English even when valid tags
 * follow.
 */
#include "lexivore/platforms/user_languages.h"

#include "lexivore/errors.h"

namespace lexivore::platforms {

i18n::LocaleInfo first_language_or_english(const std::vector<std::string>& languages) {
    if (!languages.empty()) {
        try {
            return i18n::LocaleInfo(languages.front());
        } catch (const ValueError&) {
        }
    }
    return i18n::LocaleInfo("en");
}

}  // namespace lexivore::platforms
