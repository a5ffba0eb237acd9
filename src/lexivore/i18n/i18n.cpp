/*
 * Picks the interface language and applies it to the message look-up, the platform layer, the C
 * library and the toolkit. setup_i18n reads the configured key; set_locale resolves it among the
 * available languages, loads and installs the catalog and calls make_current. The C library and wx
 * are set last, from the language that really became current. State is shared behind one mutex,
 * held for short reads and writes but not while folders are scanned or catalogs loaded.
 */
#include "lexivore/i18n/i18n.h"

#include <clocale>
#include <locale.h>

#include <memory>
#include <mutex>

#include "lexivore/config/config_provider.h"
#include "lexivore/i18n/catalog.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/i18n/wx_locale.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/process.h"
#include "lexivore/platforms/user_languages.h"

namespace lexivore::i18n {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("i18n"); }

// Each field is used under the mutex, and functions return copies, so no reference to a field
// outlives the lock.
struct State {
    std::mutex mutex;
    std::optional<LocaleInfo> current;
    std::string child_lang = "C.UTF-8";
    std::optional<AvailableLocales> available;
    std::optional<fs::path> folder_override;
    std::optional<LocaleInfo> user_override;
};

State& state() {
    static auto* s = new State;  // never destroyed: other threads may still ask at exit
    return *s;
}

LocaleInfo user_locale() {
    {
        std::lock_guard lock(state().mutex);
        if (state().user_override) return *state().user_override;
    }
    return platforms::get_user_locale();
}

// glibc knows "fr_FR.UTF-8" but not "fr.UTF-8": a bare language gets its likely territory.
std::vector<std::string> c_locale_candidates(const LocaleInfo& locale) {
    std::vector<std::string> names = {locale.pylang() + ".UTF-8"};
    // With a territory the exact name is the sole candidate. Without one, "pt" gives "pt.UTF-8"
    // and then "pt_BR.UTF-8"; if ICU finds no territory, the first name stands alone.
    if (*locale.locale().getCountry() == '\0') {
        icu::Locale likely = locale.locale();
        UErrorCode status = U_ZERO_ERROR;
        likely.addLikelySubtags(status);
        if (U_SUCCESS(status) && *likely.getCountry() != '\0') {
            names.push_back(locale.language() + "_" + likely.getCountry() + ".UTF-8");
        }
    }
    return names;
}

// The first candidate the system has, found without touching the process's locale.
std::string system_locale_name(const LocaleInfo& locale) {
    for (const auto& name : c_locale_candidates(locale)) {
        // newlocale returns null for a name the system lacks. The object only serves as a test and
        // is freed at once.
        if (locale_t probe = ::newlocale(LC_ALL_MASK, name.c_str(), locale_t{})) {
            ::freelocale(probe);
            return name;
        }
    }
    return "C.UTF-8";
}

// The name is worked out first because both the platform layer and State need it. The platform
// calls run before the lock is taken, and both fields then change under one lock.
void make_current(const LocaleInfo& locale) {
    const std::string lang = system_locale_name(locale);
    platforms::set_app_locale(locale);
    platforms::set_child_process_lang(lang);
    std::lock_guard lock(state().mutex);
    state().current = locale;
    state().child_lang = lang;
}

}  // namespace

// The pointer leads into the vector, so a later add may leave it dangling.
const LocaleInfo* AvailableLocales::find(std::string_view key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key) return &v;
    }
    return nullptr;
}

const LocaleInfo& AvailableLocales::at(std::string_view key) const {
    if (const auto* l = find(key)) return *l;
    throw KeyError("No available language " + std::string(key));
}

// Duplicates are not checked: a key added twice stays twice and find answers the first.
void AvailableLocales::add(std::string key, LocaleInfo locale) {
    entries_.emplace_back(std::move(key), std::move(locale));
}

fs::path catalog_folder() {
    {
        std::lock_guard lock(state().mutex);
        if (state().folder_override) return *state().folder_override;
    }
    return paths_detail::locale_path();
}

AvailableLocales find_available_locales(const fs::path& locale_folder,
                                        const LocaleInfo& user_locale) {
    AvailableLocales out;
    std::error_code ec;
    // With error codes instead of exceptions, a missing folder just gives no entries. file_ec is
    // separate so that a failed test of one folder does not end the loop.
    for (fs::directory_iterator it(locale_folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code file_ec;
        if (!fs::is_regular_file(it->path() / "LC_MESSAGES" / "lexivore.mo", file_ec)) continue;
        try {
            LocaleInfo locale(it->path().filename().string());
            std::string key = locale.pylang();
            if (!out.find(key)) out.add(std::move(key), std::move(locale));
        } catch (const ValueError&) {
            logger()->debug("Skipping the catalog folder {}", it->path().filename().string());
        }
    }
    bool has_english = false;
    for (const auto& [key, locale] : out.entries()) has_english |= locale.language() == "en";
    // Added even without a catalog file. Some English entry therefore exists, which is why chosen
    // cannot be null after the last search below.
    if (!has_english) out.add("en", LocaleInfo("en"));

    const LocaleInfo* chosen = nullptr;
    const LocaleInfo parent = user_locale.parent();
    // The outer loop runs over the wishes, so an exact match beats the parent whatever the folder
    // order: for fr_CA, a plain fr is considered only in the second round.
    for (const LocaleInfo& wanted : {user_locale, parent}) {
        for (const auto& [key, locale] : out.entries()) {
            if (!chosen && locale == wanted) chosen = &locale;
        }
    }
    if (!chosen) {
        for (const auto& [key, locale] : out.entries()) {
            if (!chosen && locale.language() == "en") chosen = &locale;
        }
    }
    // Copied before add, which may reallocate the vector that chosen points into.
    LocaleInfo fallback = *chosen;
    out.add("default", std::move(fallback));
    return out;
}

AvailableLocales get_available_locales(bool force_update) {
    std::unique_lock lock(state().mutex);
    if (!state().available || force_update) {
        // catalog_folder and user_locale take the same mutex, which is not recursive, so holding
        // it here would deadlock. Two threads may both scan; the later result stays in the cache.
        lock.unlock();
        AvailableLocales found = find_available_locales(catalog_folder(), user_locale());
        lock.lock();
        state().available = std::move(found);
    }
    return *state().available;
}

void set_locale(std::string_view identifier) {
    logger()->debug("Setting application locale to {}", identifier);
    const AvailableLocales available = get_available_locales();
    const LocaleInfo* found = available.find(identifier);
    // A copy of the entry. "default" is itself a key, so asking for it counts as found and does
    // not write to the configuration.
    const LocaleInfo language = found ? *found : available.at("default");
    if (!found) {
        if (auto provider = config::conf()) {
            try {
                provider->set("general", "language", config::Value(std::string("default")));
                config::save();
            } catch (const std::exception& e) {
                // Only logged: the language can be set even if the configuration cannot be saved.
                log_exception(*logger(), "Could not reset the configured language", e);
            }
        }
    }

    try {
        // Loaded in full before it is installed, so an exception here leaves the former catalog in
        // place until the handler below removes it.
        auto catalog = std::make_unique<MessageCatalog>(MessageCatalog::load(
            catalog_folder() / language.pylang() / "LC_MESSAGES" / (std::string(kDomain) + ".mo")));
        if (const auto& error = catalog->plural_forms_error()) {
            logger()->warn("{}: texts with a count stay in English", *error);
        }
        install_catalog(std::move(catalog));
        make_current(language);
    } catch (const std::exception& e) {
        // English may be listed without a catalog file, so failing to load one is no error there.
        if (language.language() != "en") {
            logger()->error("An error was occured while initializing i18n system.\n{}", e.what());
        }
        // English texts, not those of the language that was current before.
        install_catalog(nullptr);
        make_current(available.at("en"));
    }
}

// setlocale changes the locale of the whole process, so call this before other threads format or
// parse text.
std::string apply_c_locale(const LocaleInfo& locale) {
    std::vector<std::string> names = c_locale_candidates(locale);
    names.push_back("C.UTF-8");
    std::string chosen = "C";
    for (const auto& name : names) {
        // Stops at the first name accepted; "C" remains when none is, not even "C.UTF-8".
        if (std::setlocale(LC_ALL, name.c_str()) != nullptr &&
            std::setlocale(LC_ALL, nullptr) != nullptr) {
            chosen = name;
            break;
        }
    }
    // LC_ALL covers numbers too, so the LC_NUMERIC call has to follow these. In a French locale
    // strtod would otherwise expect "0,5" and stop at the dot of "0.5".
    if (chosen == "C") std::setlocale(LC_ALL, "C");
    // Numbers keep "." whatever the language: conversions must not depend on the user.
    std::setlocale(LC_NUMERIC, "C");
    logger()->debug("The C library's locale is {}", chosen);
    return chosen;
}

void setup_i18n() {
    std::string configured = "default";
    if (auto provider = config::conf()) {
        try {
            // If this throws, configured is still "default" and start-up goes on.
            configured = provider->get<std::string>("general", "language");
        } catch (const std::exception& e) {
            log_exception(*logger(), "Could not read the configured language", e);
        }
    }
    set_locale(configured);
    // Asked again rather than taken from configured, since set_locale may have fallen back to
    // another language.
    const LocaleInfo language = current_language();
    apply_c_locale(language);
    try {
        set_wx_locale(language);
    } catch (const std::exception& e) {
        log_exception(*logger(), "Failed to set wxLocale to the current app locale", e);
    }
}

LocaleInfo current_language() {
    std::lock_guard lock(state().mutex);
    return state().current ? *state().current : LocaleInfo("en");
}

std::string child_process_lang() {
    std::lock_guard lock(state().mutex);
    return state().child_lang;
}

std::string format_datetime(std::chrono::system_clock::time_point when, std::string_view format,
                            bool localized, bool date_only) {
    // The order of the arguments differs here: date_only goes before format.
    return current_language().format_datetime(when, date_only, format, localized);
}

#ifdef LEXIVORE_TESTING
void set_locale_folder_for_testing(std::optional<fs::path> folder,
                                   std::optional<LocaleInfo> user_locale) {
    std::lock_guard lock(state().mutex);
    state().folder_override = std::move(folder);
    state().user_override = std::move(user_locale);
    // Without this the next look-up would answer from the former folder. The current language
    // stays until set_locale is called.
    state().available.reset();
}
#endif

}  // namespace lexivore::i18n
