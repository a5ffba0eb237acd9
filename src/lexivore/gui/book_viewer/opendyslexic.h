// The OpenDyslexic face of the content view: the system's copy when fontconfig knows the family,
// else the copy bundled in the fonts folder, registered for this process only.
#pragma once

#include <filesystem>

namespace lexivore::gui::book_viewer {

inline constexpr const char* OPENDYSLEXIC_FACE = "OpenDyslexic";

// Whether the face can be used; registers `bundled` when the system lacks the family and the
// file exists.
bool ensure_opendyslexic_font(const std::filesystem::path& bundled);
// The bundled file: "opendyslexic/OpenDyslexic-Regular.otf" in the fonts folder.
std::filesystem::path bundled_opendyslexic_font();

}  // namespace lexivore::gui::book_viewer
