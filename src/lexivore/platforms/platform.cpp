/*
 * Picks the Linux backend on the first call and returns that same object afterwards.
 */
#include "lexivore/platforms/platform.h"

#include "lexivore/platforms/linux/linux_backend.h"

namespace lexivore::platforms {

PlatformBackend& backend() {
    static PlatformBackend& chosen = linux_platform_backend();
    return chosen;
}

}  // namespace lexivore::platforms
