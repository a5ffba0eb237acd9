// The toolkit's locale (its own texts, such as stock buttons, and its number formats). Needs the
// toolkit's application object; without one it does nothing.
#pragma once

#include "lexivore/i18n/locale_info.h"

namespace lexivore::i18n {

// Drops the previous toolkit locale and installs one for `locale` when the toolkit knows the
// language and the system has it; otherwise logs and leaves the toolkit in its default language.
// Answers whether a toolkit locale was installed.
bool set_wx_locale(const LocaleInfo& locale);

}  // namespace lexivore::i18n
