// The Windows user-language algorithms, written over the two kernel32 calls they need so that
// they are built and tested everywhere; a Windows build passes the real calls (its wchar_t is
// UTF-16, the char16_t here).
#pragma once

#include <string>
#include <vector>

#include "lexivore/i18n/locale_info.h"

namespace lexivore::platforms::win32 {

inline constexpr unsigned long MUI_LANGUAGE_NAME = 0x8;

class UserLanguagesApi {
public:
    virtual ~UserLanguagesApi() = default;
    // GetUserPreferredUILanguages: with no buffer, the needed size in characters; else fills
    // the buffer with NUL-terminated names ended by an empty one.
    virtual bool GetUserPreferredUILanguages(unsigned long flags, unsigned long* count,
                                             char16_t* buffer, unsigned long* buffer_size) = 0;
    // SetThreadPreferredUILanguages for the calling thread.
    virtual bool SetThreadPreferredUILanguages(unsigned long flags, const char16_t* buffer,
                                               unsigned long* count) = 0;
};

// The user's preferred UI languages by name ("ar-SA"), empty when Windows reports none.
std::vector<std::string> get_preferred_languages(UserLanguagesApi& api);
i18n::LocaleInfo get_user_locale(UserLanguagesApi& api);
// Puts the locale's tag and then its language in front of the user's languages for this thread,
// so that Windows components used by it (OCR, speech) answer in that language.
void set_app_locale(UserLanguagesApi& api, const i18n::LocaleInfo& locale);

}  // namespace lexivore::platforms::win32
