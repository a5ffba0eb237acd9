/*
 * Keeps one launcher for the whole process, made on first use and reached through current().
 */
#include "lexivore/annotation/gui/file_launcher.h"

#include <wx/utils.h>

#include "lexivore/gui/wx_text.h"

namespace lexivore::annotation::gui {

namespace {
class DefaultLauncher final : public FileLauncher {
  public:
    bool open(const std::filesystem::path& file) override {
        return wxLaunchDefaultApplication(::lexivore::gui::to_wx(file.string()));
    }
};

std::unique_ptr<FileLauncher>& current() {
    static std::unique_ptr<FileLauncher> launcher = std::make_unique<DefaultLauncher>();
    return launcher;
}
}  // namespace

FileLauncher& file_launcher() { return *current(); }

void set_file_launcher(std::unique_ptr<FileLauncher> launcher) {
    // Assigning destroys the previous launcher, so a reference obtained earlier from
    // file_launcher() must not be used after this call.
    current() = launcher ? std::move(launcher) : std::make_unique<DefaultLauncher>();
}

}  // namespace lexivore::annotation::gui
