/*
 * Answers the platform questions for Linux by delegating: portability to the packaging mode logic,
 * high contrast to GSettings and staying awake to ScreenSaverPoke. One backend object serves the
 * whole process.
 */
#include "lexivore/platforms/linux/linux_backend.h"

#include <system_error>

#include "lexivore/platforms/linux/high_contrast.h"
#include "lexivore/platforms/linux/keep_awake.h"
#include "lexivore/runtime.h"

namespace lexivore::platforms {

namespace {
class LinuxBackend final : public PlatformBackend {
public:
    bool check_runtime_components() override { return true; }

    // No installer registry here: a packaged copy is portable when it carries the marker file.
    bool is_running_portable() override {
        const auto folder = executable_path().parent_path();
        std::error_code ec;
        // With the error code overload a folder that cannot be examined gives false instead of
        // throwing, which counts as no marker.
        const bool marker = std::filesystem::exists(folder / kPortableMarker, ec);
        return decide_packaging_mode(is_frozen(), nullptr, folder, marker) ==
               PackagingMode::Portable;
    }

    bool is_high_contrast_active() override {
        return high_contrast_from_settings(g_settings_schema_source_get_default());
    }

    void keep_awake() override {
        // The bus address is looked up on the first call only. As the object is not deleted, no
        // destructor waits for its thread at exit.
        static auto* poke = new ScreenSaverPoke(session_bus_address());  // lives until exit
        poke->poke();
    }
};
}  // namespace

PlatformBackend& linux_platform_backend() {
    // Built on the first call; callers share the object and must not delete it.
    static LinuxBackend instance;
    return instance;
}

}  // namespace lexivore::platforms
