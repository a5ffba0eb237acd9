// A GNU gettext message catalog (.mo) read into memory. Every offset of the file is checked, so
// a truncated or corrupt file is refused instead of read past its end.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lexivore/errors.h"
#include "lexivore/i18n/plural_forms.h"

namespace lexivore::i18n {

LEXIVORE_DEFINE_ERROR(CatalogError, ValueError);

class MessageCatalog {
public:
    // CatalogError when the file is missing, unreadable, not a catalog or not UTF-8.
    static MessageCatalog load(const std::filesystem::path& file);
    static MessageCatalog from_bytes(std::string_view bytes);

    // The translation, none when the catalog has none.
    const std::string* find(std::string_view msgid) const;
    // The plural form for n; none when untranslated or when the catalog's rule is unusable.
    const std::string* find_plural(std::string_view singular, unsigned long n) const;

    std::size_t size() const { return messages_.size(); }
    // Why the Plural-Forms header was refused, when it was.
    const std::optional<std::string>& plural_forms_error() const { return plural_error_; }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    // Keyed by the msgid (the singular for plural messages); the forms in order.
    std::unordered_map<std::string, std::vector<std::string>, Hash, std::equal_to<>> messages_;
    std::optional<PluralForms> plural_;
    std::optional<std::string> plural_error_;
};

}  // namespace lexivore::i18n
