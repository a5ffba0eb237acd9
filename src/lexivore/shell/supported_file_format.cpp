/*
 * Builds the map of extensions that the desktop integration registers. get_ext_info walks the
 * document classes, turns each declared pattern into an extension, and stores the ProgID,
 * translated name and icon path that SupportedFileFormat derives from the class.
 */
#include "lexivore/shell/supported_file_format.h"

#include "lexivore/document/format_registry.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/identity.h"
#include "lexivore/paths.h"

namespace lexivore::shell {

std::string SupportedFileFormat::ext_prog_id() const {
    return std::string(AppIdentity::prog_id) + "." + format;
}

std::string SupportedFileFormat::display_name() const { return i18n::translate(name); }

std::filesystem::path SupportedFileFormat::icon() const {
    const auto icons = resources_path() / "icons";
    std::error_code ec;
    const auto own = icons / (format + ".ico");
    // With the error code, a failed lookup selects the general icon instead of throwing.
    return std::filesystem::exists(own, ec) ? own : icons / "file.ico";
}

ExtInfo SupportedFileFormat::astuple() const {
    return {ext_prog_id(), display_name(), icon().string()};
}

ExtInfoMap get_ext_info(const std::optional<std::set<std::string>>& supported) {
    ExtInfoMap info;
    for (const auto& cls : document::document_classes()) {
        if (cls->is_internal) continue;
        for (const auto& pattern : cls->extensions) {
            std::string ext = pattern;
            // "*.epub" becomes ".epub"; a lone "*" becomes empty and is dropped below.
            if (ext.starts_with('*')) ext.erase(0, 1);
            if (ext.empty()) continue;
            if (supported && !supported->contains(ext)) continue;
            info[ext] = SupportedFileFormat{cls->format, pattern, cls->name}.astuple();
        }
    }
    return info;
}

}  // namespace lexivore::shell
