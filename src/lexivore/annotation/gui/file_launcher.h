// Opening an exported file with the desktop's default application, behind a small interface that
// tests replace with a recorder.
#pragma once

#include <filesystem>
#include <memory>

namespace lexivore::annotation::gui {

class FileLauncher {
  public:
    virtual ~FileLauncher() = default;
    // False when no application could be started.
    virtual bool open(const std::filesystem::path& file) = 0;
};

// The launcher in use: wxLaunchDefaultApplication (xdg-open on Linux) unless replaced.
FileLauncher& file_launcher();
// Replaces it (tests); none puts the default back.
void set_file_launcher(std::unique_ptr<FileLauncher> launcher);

}  // namespace lexivore::annotation::gui
