// The translation lookup of the domain "lexivore": `_("text")` and
// `wxPLURAL("one page", "{count} pages", n)` answer UTF-8 text from the installed catalog, or
// the text itself while no catalog is installed (before a language is chosen, or for English).
// Texts with placeholders are filled after translation (placeholders.h).
//
// wx's own gettext macros are kept out project-wide (WXINTL_NO_GETTEXT_MACRO), so these are the
// only `_` and `wxPLURAL`; xgettext extracts them with the keywords _, wxPLURAL:1,2, wxTRANSLATE.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#if defined(_)
#error "another _ macro is defined: wx headers need WXINTL_NO_GETTEXT_MACRO (lx::wxbase sets it)"
#endif

namespace lexivore::i18n {

class MessageCatalog;

// A text marked for translation (wxTRANSLATE) and translated only where it is shown.
using TranslatableStr = std::string;

std::string translate(std::string_view msgid);
std::string translate_plural(std::string_view singular, std::string_view plural, unsigned long n);

// Makes `catalog` the process's lookup; none returns to the identity. Other threads may be
// translating meanwhile: a catalog once installed is never freed.
void install_catalog(std::unique_ptr<const MessageCatalog> catalog);
const MessageCatalog* installed_catalog();

}  // namespace lexivore::i18n

#define _(text) ::lexivore::i18n::translate(text)
#undef wxPLURAL
#define wxPLURAL(singular, plural, n) ::lexivore::i18n::translate_plural((singular), (plural), (n))
#ifndef wxTRANSLATE
// Marks a text for extraction only; it is translated where it is shown.
#define wxTRANSLATE(text) text
#endif
