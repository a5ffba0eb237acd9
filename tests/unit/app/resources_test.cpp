// Icons and the restart command line.
#include <gtest/gtest.h>

#include <wx/image.h>
#include <wx/init.h>

#include "lexivore/errors.h"
#include "lexivore/gui/app_icons.h"
#include "lexivore/gui/restart.h"

namespace lexivore::gui {
namespace {

TEST(AppIcons, EveryNameHasA24PixelImageAndAHighContrastTwin) {
    // wxWidgets stays initialised as long as this object lives, which the image loading below
    // needs.
    wxInitializer toolkit;
    // The handler list takes ownership of the handler, so it is not deleted here.
    wxImage::AddHandler(new wxPNGHandler);
    ASSERT_EQ(app_icon_names().size(), 23u);
    for (auto name : app_icon_names()) {
        for (bool high_contrast : {false, true}) {
            const auto path = app_icon_path(name, high_contrast);
            // For the name open this expects open.png and open_hc.png.
            EXPECT_EQ(path.filename(), std::string(name) + (high_contrast ? "_hc" : "") + ".png");
            wxImage image;
            ASSERT_TRUE(image.LoadFile(path.string(), wxBITMAP_TYPE_PNG)) << path;
            EXPECT_EQ(image.GetWidth(), 24);
            EXPECT_EQ(image.GetHeight(), 24);
        }
    }
    // Tests run without high contrast: the normal image, loaded once.
    EXPECT_TRUE(app_icons("open").IsOk());
    // Comparing addresses, not pixels, shows that the second call returns the stored object.
    EXPECT_EQ(&app_icons("open"), &app_icons("open"));
    EXPECT_THROW(app_icon_path("no_such_icon", false), KeyError);
}

TEST(Restart, CommandLine) {
    using Args = std::vector<std::string>;
    // Without a file the restart passes /dev/null in the place of the file name, which launcher
    // requires.
    EXPECT_EQ(restart_command_line(false, std::nullopt), (Args{"launcher", "--restarted", "/dev/null"}));
    EXPECT_EQ(restart_command_line(true, "bHh2Oi8v"), (Args{"--debug", "launcher", "--restarted", "bHh2Oi8v"}));
}

}  // namespace
}  // namespace lexivore::gui
