// The named toolbar and settings icons: 24 by 24 PNG images "<name>.png" in the "icons" folder
// of the resources, each with a high-contrast twin "<name>_hc.png" used while high contrast was
// on at start.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

class wxImage;

namespace lexivore::gui {

// "advanced", "general", ... in table order.
const std::vector<std::string_view>& app_icon_names();

// The file of an icon, the "_hc" twin when `high_contrast`; KeyError for a name outside the table.
std::filesystem::path app_icon_path(std::string_view name, bool high_contrast);

// The named image (its "_hc" twin when high contrast is active), loaded once; callers make
// bitmaps of it. KeyError for a name outside the table; an unreadable file gives an empty image.
const wxImage& app_icons(std::string_view name);

}  // namespace lexivore::gui
