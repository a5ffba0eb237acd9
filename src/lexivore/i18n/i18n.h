// The user-interface language: which languages have catalogs, which one is current, and what
// changes when one becomes current.
//
// The process environment is never written (setenv is unsafe once threads exist): the chosen
// language, child_process_lang(), is handed to the spawn helpers, which put it as LANG into the
// environment of every child.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/i18n/locale_info.h"

namespace lexivore::i18n {

inline constexpr std::string_view kDomain = "lexivore";

// The available languages keyed by `pylang`, in the order found, then "default".
class AvailableLocales {
public:
    const LocaleInfo* find(std::string_view key) const;
    const LocaleInfo& at(std::string_view key) const;  // KeyError when missing
    const std::vector<std::pair<std::string, LocaleInfo>>& entries() const { return entries_; }
    void add(std::string key, LocaleInfo locale);

private:
    std::vector<std::pair<std::string, LocaleInfo>> entries_;
};

// The languages with a catalog in `locale_folder` (English added when missing), plus "default":
// `user_locale` when available, else its parent when that is, else English.
AvailableLocales find_available_locales(const std::filesystem::path& locale_folder,
                                        const LocaleInfo& user_locale);
// The same for the program's locale folder and the user's locale; built once unless forced.
AvailableLocales get_available_locales(bool force_update = false);

// Makes a language current: `identifier` is a key of the available languages, else "default"
// is used and written back to the configuration. Its catalog becomes the translation lookup;
// when it cannot be loaded (missing, corrupt, not UTF-8) the program goes on in English and,
// unless the language was English, logs why.
void set_locale(std::string_view identifier);
// Start-up: the configured language, then the C library's locale and the toolkit's.
void setup_i18n();

// English until set_locale runs.
LocaleInfo current_language();
// The LANG value for child processes: the C library's name of the current language
// ("fr_FR.UTF-8"), or "C.UTF-8" when the system has no such locale.
std::string child_process_lang();
// Sets the C library's locale (every category) to `locale` when the system has it, else to
// "C.UTF-8"; numbers always stay in the "C" convention. Answers the name set.
std::string apply_c_locale(const LocaleInfo& locale);

// The folder of the catalogs: <folder>/<pylang>/LC_MESSAGES/lexivore.mo.
std::filesystem::path catalog_folder();

// format_datetime of the current language.
std::string format_datetime(std::chrono::system_clock::time_point when,
                            std::string_view format = "medium", bool localized = true,
                            bool date_only = false);

#ifdef LEXIVORE_TESTING
// Points the catalog look-up at another folder and forgets the cached languages.
void set_locale_folder_for_testing(std::optional<std::filesystem::path> folder,
                                   std::optional<LocaleInfo> user_locale = std::nullopt);
#endif

}  // namespace lexivore::i18n
