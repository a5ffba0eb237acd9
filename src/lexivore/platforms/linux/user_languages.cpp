/*
 * Builds the ordered list of the user's language tags from the environment. The first non-empty
 * variable of LC_ALL, LC_MESSAGES and LANG gives the main tag; entries of LANGUAGE go before it,
 * and duplicates keep their first place. With LANG=de_AT.UTF-8 and LANGUAGE=de:en_GB the result is
 * de, en-GB, de-AT.
 */
#include "lexivore/platforms/linux/user_languages.h"

#include <algorithm>
#include <cstdlib>

#include "lexivore/platforms/user_languages.h"

namespace lexivore::platforms {

namespace linux_backend {

namespace {
// Cuts the encoding and modifier before comparing, so "C.UTF-8" is recognised as C and gives an
// empty tag, which add() drops.
std::string tag_of(std::string name) {
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return {};
    std::replace(name.begin(), name.end(), '_', '-');
    return name;
}
}  // namespace

std::vector<std::string> preferred_languages_from_environment(
    const std::function<const char*(const char*)>& getenv) {
    std::vector<std::string> out;
    const auto add = [&](std::string tag) {
        if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) {
            out.push_back(std::move(tag));
        }
    };
    std::string locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = getenv(name);
        // An empty variable counts as unset. LC_ALL=C does count, and ends the search even when
        // LANG names a language.
        if (v != nullptr && *v != '\0') {
            locale = v;
            break;
        }
    }
    // Like gettext, LANGUAGE counts only when a locale other than C is in effect.
    const std::string main_tag = tag_of(locale);
    const char* language = getenv("LANGUAGE");
    if (!main_tag.empty() && language != nullptr) {
        std::string_view list(language);
        while (!list.empty()) {
            const std::size_t colon = list.find(':');
            add(tag_of(std::string(list.substr(0, colon))));
            // The last entry has no colon after it, so the whole rest is removed and the loop
            // ends.
            list.remove_prefix(colon == std::string_view::npos ? list.size() : colon + 1);
        }
    }
    add(main_tag);
    return out;
}

}  // namespace linux_backend

std::vector<std::string> get_preferred_languages() {
    // Read at each call: the environment is never written after start-up.
    return linux_backend::preferred_languages_from_environment(
        [](const char* name) { return std::getenv(name); });
}

i18n::LocaleInfo get_user_locale() { return first_language_or_english(get_preferred_languages()); }

void set_app_locale(const i18n::LocaleInfo&) {}

}  // namespace lexivore::platforms
