/*
 * Finds the program's icons by name and loads each PNG at its first use into a cache that lasts
 * for the whole process. Names outside the fixed list are refused before the cache or the disk is
 * touched.
 */
#include "lexivore/gui/app_icons.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <wx/image.h>
#include <wx/log.h>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/runtime.h"

namespace lexivore::gui {

const std::vector<std::string_view>& app_icon_names() {
    static const std::vector<std::string_view> names = {
        "advanced", "general",  "appearance", "reading",   "speech", "annotation",
        "ocr",      "bookshelf", "open",      "search",    "reading_mode", "zoom_out",
        "zoom_in",  "bookmark", "comment",    "rewind",    "play",   "pause",
        "fastforward", "profile", "goto",     "settings",  "view_image"};
    return names;
}

// The name doubles as the file name: "play" gives icons/play.png, or icons/play_hc.png in high
// contrast. An unknown name raises KeyError.
std::filesystem::path app_icon_path(std::string_view name, bool high_contrast) {
    const auto& names = app_icon_names();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        throw KeyError("Unknown icon: " + std::string(name));
    }
    std::string file(name);
    if (high_contrast) file += "_hc";
    return resources_path("icons", file + ".png");
}

const wxImage& app_icons(std::string_view name) {
    const auto path = app_icon_path(name, is_high_contrast_active());
    static std::mutex mutex;
    // Never freed, so returned references stay valid until the process ends and no image is
    // destroyed during static teardown. std::less<> allows lookup by string_view without building
    // a string.
    static auto* cache = new std::map<std::string, std::unique_ptr<wxImage>, std::less<>>;
    // Held through the load too, so two threads asking for one icon read it once.
    std::lock_guard lock(mutex);
    auto it = cache->find(name);
    if (it == cache->end()) {
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
        auto image = std::make_unique<wxImage>();
        wxLogNull quiet;  // a missing file is ours to report, never a toolkit dialog
        // A failed load is cached as well: the warning appears once per icon, and callers get an
        // image whose IsOk() is false.
        if (!image->LoadFile(wxString::FromUTF8(path.string()), wxBITMAP_TYPE_PNG)) {
            get_logger("gui")->warn("Cannot load the icon {}", path.string());
        }
        it = cache->emplace(std::string(name), std::move(image)).first;
    }
    return *it->second;
}

}  // namespace lexivore::gui
