// The document types an installed copy can open from the desktop or the Windows shell.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace lexivore::shell {

struct SupportedFileFormat {
    std::string format;  // the document class's format name
    std::string ext;     // the pattern as declared ("*.epub")
    std::string name;    // untranslated display name

    // "lexivore.a11y.reader.1.<format>".
    std::string ext_prog_id() const;
    std::string display_name() const;
    // "<format>.ico" in the resources' icons folder when present, else "file.ico" there.
    std::filesystem::path icon() const;
    // (ext_prog_id, display_name, icon path).
    std::tuple<std::string, std::string, std::string> astuple() const;
};

using ExtInfo = std::tuple<std::string, std::string, std::string>;
// Extension (".epub") -> the astuple of its type.
using ExtInfoMap = std::map<std::string, ExtInfo>;

// Every extension declared by a registered, non-internal document class (a later class wins an
// extension declared twice); only those in `supported` when given (exact comparison).
ExtInfoMap get_ext_info(const std::optional<std::set<std::string>>& supported = std::nullopt);

}  // namespace lexivore::shell
