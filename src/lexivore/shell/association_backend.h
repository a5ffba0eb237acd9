// Where a platform keeps which program opens which document type. The operations work on the
// entries of get_ext_info; each one that changes something tells the desktop once at its end.
#pragma once

#include <string>

#include "lexivore/shell/supported_file_format.h"

namespace lexivore::shell {

class AssociationBackend {
public:
    virtual ~AssociationBackend() = default;
    // Makes the program open these types.
    virtual void integrate(const ExtInfoMap& types) = 0;
    // Removes the program's own entries for these types; `all` when every type goes.
    virtual void disintegrate(const ExtInfoMap& types, bool all) = 0;
    virtual bool is_associated(const std::string& ext, const ExtInfo& type) = 0;
};

// The open command's arguments after the executable: "launcher" and the file.
inline constexpr const char* kLauncherSubcommand = "launcher";

}  // namespace lexivore::shell
