/*
 * Keeps the one provider that bridges are made from, shared by the whole process behind a mutex,
 * and installs the speech-dispatcher one when a caller asks while none is set.
 */
#include "lexivore/speechdriver/win32/voxbridge.h"

#include <mutex>

#include "lexivore/speechdriver/win32/speechd_voxbridge.h"

namespace lexivore::speechdriver::win32 {

namespace {
std::mutex& provider_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const VoxbridgeProvider>& current_provider() {
    static std::shared_ptr<const VoxbridgeProvider> p;
    return p;
}
}  // namespace

const VoxbridgeProvider& voxbridge_provider() {
    std::lock_guard lock(provider_mutex());
    auto& p = current_provider();
    // Setting a null provider therefore brings the default back on the next call.
    if (!p) p = SpeechDispatcherVoxbridge::provider();
    return *p;
}

void set_voxbridge_provider(std::shared_ptr<const VoxbridgeProvider> provider) {
    std::lock_guard lock(provider_mutex());
    current_provider() = std::move(provider);
}

}  // namespace lexivore::speechdriver::win32
