/*
 * Reads the user's UI languages and puts a chosen locale ahead of them for the calling thread.
 * Both directions use one format, UTF-16 names each ended by NUL with an empty name closing the
 * list, converted to and from UTF-8 here. Setting the locale starts from the list just read, so
 * the user's other languages stay as fallbacks.
 */
#include "lexivore/platforms/win32/user_languages.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "lexivore/logger.h"
#include "lexivore/platforms/user_languages.h"

namespace lexivore::platforms::win32 {

namespace {
std::string utf8(std::u16string_view s) {
    std::string out;
    icu::UnicodeString(s.data(), static_cast<int32_t>(s.size())).toUTF8String(out);
    return out;
}

std::u16string utf16(std::string_view s) {
    const auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    return std::u16string(u.getBuffer(), static_cast<std::size_t>(u.length()));
}
}  // namespace

// Asks twice: first without a buffer for the size, then for the names. Failure of either call
// gives an empty list.
std::vector<std::string> get_preferred_languages(UserLanguagesApi& api) {
    unsigned long count = 0;
    unsigned long size = 0;
    if (!api.GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) {
        return {};
    }
    std::u16string buffer(size, u'\0');
    if (!api.GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) {
        return {};
    }
    std::vector<std::string> names;
    // The second call may change `size`, so the view is held to the buffer's real length.
    std::u16string_view rest(buffer.data(), std::min<std::size_t>(size, buffer.size()));
    while (!rest.empty() && rest.front() != u'\0') {
        const std::size_t end = std::min(rest.find(u'\0'), rest.size());
        names.push_back(utf8(rest.substr(0, end)));
        // Skips the name and its NUL; the bound matters when the last name has no NUL.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return names;
}

i18n::LocaleInfo get_user_locale(UserLanguagesApi& api) {
    return first_language_or_english(get_preferred_languages(api));
}

void set_app_locale(UserLanguagesApi& api, const i18n::LocaleInfo& locale) {
    const std::string tag = locale.ietf_tag();
    const std::string language = locale.two_letter_language_code();
    std::vector<std::string> names = get_preferred_languages(api);
    // Both go to the front; a second copy further down is dropped.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& n) { return n == tag || n == language; }),
                names.end());
    // Language first, then tag, so the tag ends up in front: "en-US", "de-DE" with locale de-DE
    // becomes "de-DE", "de", "en-US". A tag equal to its language goes in once.
    names.insert(names.begin(), language);
    if (tag != language) names.insert(names.begin(), tag);

    std::u16string buffer;
    for (const auto& n : names) {
        buffer += utf16(n);
        buffer += u'\0';
    }
    // The empty name that ends the list.
    buffer += u'\0';
    unsigned long count = static_cast<unsigned long>(names.size());
    if (!api.SetThreadPreferredUILanguages(MUI_LANGUAGE_NAME, buffer.data(), &count)) {
        get_logger("platforms.win32.user_languages")
            ->warn("Could not set default thread locale to {}", tag);
    }
}

}  // namespace lexivore::platforms::win32
