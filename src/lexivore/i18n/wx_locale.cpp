/*
 * Replaces the toolkit's process-wide locale under a mutex. It looks for a language the system
 * supports, trying the regional name before the bare language, then initialises a new locale
 * object and adds its message catalog.
 */
#include "lexivore/i18n/wx_locale.h"

#include <clocale>
#include <mutex>

#include <wx/app.h>
#include <wx/intl.h>

#include "lexivore/i18n/i18n.h"
#include "lexivore/logger.h"

namespace lexivore::i18n {

namespace {
std::mutex g_mutex;
// The application's toolkit locale. Deliberately not destroyed at exit, after the toolkit.
wxLocale* g_app_locale = nullptr;
}  // namespace

bool set_wx_locale(const LocaleInfo& locale) {
    auto logger = get_logger("i18n");
    logger->debug("Setting wx locale to {}", locale.pylang());
    if (wxAppConsole::GetInstance() == nullptr) {
        logger->debug("No toolkit application yet: the toolkit's locale is left as it is");
        return false;
    }
    std::lock_guard lock(g_mutex);
    // The old object goes before the new one is made: its destructor restores the locale that was
    // active before it, which would undo a newer one.
    delete std::exchange(g_app_locale, nullptr);

    const wxLanguageInfo* info = nullptr;
    // For Brazilian Portuguese this tries "pt_BR", then "pt".
    for (const std::string& name : {locale.pylang(), locale.two_letter_language_code()}) {
        const wxLanguageInfo* candidate = wxLocale::FindLanguageInfo(wxString::FromUTF8(name));
        if (candidate != nullptr && wxLocale::IsAvailable(candidate->Language)) {
            info = candidate;
            break;
        }
    }
    bool installed = false;
    if (info == nullptr) {
        logger->error("No toolkit language information corresponds to the locale {}",
                      locale.pylang());
    } else {
        // Must precede AddCatalog, which searches the prefixes known by then.
        wxLocale::AddCatalogLookupPathPrefix(wxString::FromUTF8(catalog_folder().string()));
        auto* made = new wxLocale;
        installed = made->Init(info->Language);
        made->AddCatalog(info->CanonicalName);
        // Kept even when Init failed, so that the next call deletes it.
        g_app_locale = made;
        if (!installed) logger->warn("The toolkit could not switch to {}", locale.pylang());
    }
    // The toolkit sets every category; numbers stay in the "C" convention.
    std::setlocale(LC_NUMERIC, "C");
    return installed;
}

}  // namespace lexivore::i18n
