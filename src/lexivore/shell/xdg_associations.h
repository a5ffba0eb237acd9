// File associations on a freedesktop desktop: our desktop entry, MIME types from
// shared-mime-info (with a small package of our own for extensions it does not know), and the
// user's mimeapps.list, where only our own id is ever added or removed.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lexivore/shell/association_backend.h"

namespace lexivore::shell {

inline constexpr const char* kDesktopId = "lexivore.desktop";

struct XdgFolders {
    std::filesystem::path data_home;    // $XDG_DATA_HOME, else ~/.local/share
    std::filesystem::path config_home;  // $XDG_CONFIG_HOME, else ~/.config
    static XdgFolders from_environment();
};

// The MIME type shared-mime-info gives the extension, or ours ("application/x-lexivore-epub")
// when it knows none.
std::string mime_type_for_extension(const std::string& ext);
bool is_own_mime_type(const std::string& mime);

// The value of a desktop entry's Exec key that starts `executable` with "launcher" and the file.
std::string desktop_exec_line(const std::filesystem::path& executable);

class XdgAssociations final : public AssociationBackend {
public:
    // Runs a desktop tool (argv, no shell); by default the program found on PATH, if any.
    using ToolRunner = std::function<void(const std::vector<std::string>&)>;
    XdgAssociations(XdgFolders folders, std::filesystem::path executable, ToolRunner run_tool = {});

    void integrate(const ExtInfoMap& types) override;
    void disintegrate(const ExtInfoMap& types, bool all) override;
    bool is_associated(const std::string& ext, const ExtInfo& type) override;

    std::filesystem::path desktop_file() const;
    std::filesystem::path mimeapps_file() const;
    std::filesystem::path mime_package() const;

private:
    void write_desktop_file(const std::vector<std::string>& mime_types);
    void update_mime_package(const ExtInfoMap& types, bool remove_all);
    void notify();

    XdgFolders folders_;
    std::filesystem::path executable_;
    ToolRunner run_tool_;
};

}  // namespace lexivore::shell
