// The user's languages as the platform reports them (one backend per platform).
#pragma once

#include <string>
#include <vector>

#include "lexivore/i18n/locale_info.h"

namespace lexivore::platforms {

// The user's preferred user-interface languages, most preferred first, as tags ("fr-FR").
std::vector<std::string> get_preferred_languages();
// The first preferred language; English when there is none or it is not a valid locale.
i18n::LocaleInfo get_user_locale();
// Makes the platform's own components answer in `locale` where the platform has such a
// setting (on Windows the thread's UI languages; elsewhere nothing).
void set_app_locale(const i18n::LocaleInfo& locale);

// The first of `languages` as a locale, English when it is missing or invalid.
i18n::LocaleInfo first_language_or_english(const std::vector<std::string>& languages);

}  // namespace lexivore::platforms
