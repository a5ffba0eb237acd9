/*
 * Gives access to the one Linux backend object of the process.
 */
#pragma once

#include "lexivore/platforms/platform.h"

namespace lexivore::platforms {

PlatformBackend& linux_platform_backend();

}  // namespace lexivore::platforms
