// The platform facade: one backend per platform, chosen once by PLATFORM.
#pragma once

#include <string_view>

namespace lexivore::platforms {

#ifdef _WIN32
inline constexpr std::string_view PLATFORM = "win32";
#else
inline constexpr std::string_view PLATFORM = "linux";
#endif

class PlatformBackend {
public:
    virtual ~PlatformBackend() = default;
    // Whether the libraries the program needs at run time are present.
    virtual bool check_runtime_components() = 0;
    // A packaged copy that the installer did not put where it runs.
    virtual bool is_running_portable() = 0;
    // May throw; callers treat a failure as false.
    virtual bool is_high_contrast_active() = 0;
    // Tells the system that the user is active (keeps the screen and the machine awake).
    // Never blocks and never fails.
    virtual void keep_awake() = 0;
};

PlatformBackend& backend();

}  // namespace lexivore::platforms
