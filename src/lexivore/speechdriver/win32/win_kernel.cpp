/*
 * Rebuilds a few Win32 calls on standard C++: an event made of a mutex, a condition variable and a
 * flag, a time conversion, and lookups both ways in one small locale table. The flag carries a
 * signal from set to wait, so one sent before anyone waits is kept.
 */
#include "lexivore/speechdriver/win32/win_kernel.h"

#include <array>
#include <cmath>
#include <utility>

#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::speechdriver::win32 {

void AutoResetEvent::set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    // Notified after the lock is released, so the woken thread need not run into a mutex still
    // held here.
    cv_.notify_one();
}

std::uint32_t AutoResetEvent::wait(std::uint32_t timeout_ms) {
    std::unique_lock lock(mutex_);
    // Testing the flag guards against spurious wake-ups and lets an earlier signal end the wait at
    // once.
    const auto ready = [this] { return signalled_; };
    if (timeout_ms == INFINITE) {
        cv_.wait(lock, ready);
    } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
        return WAIT_TIMEOUT;
    }
    // Cleared under the lock, so just one waiter takes the signal; two sets before a wait count as
    // one.
    signalled_ = false;
    return WAIT_OBJECT_0;
}

std::uint32_t waitForSingleObject(AutoResetEvent& event, std::uint32_t timeout_ms) {
    return event.wait(timeout_ms);
}

FILETIME time_tToFileTime(double seconds) {
    const auto whole = static_cast<std::int64_t>(std::trunc(seconds));
    // 1.5 becomes 1 whole second and so 116444736010000000 intervals; 0 gives the low word
    // 0xD53E8000 and the high word 0x019DB1DE.
    const auto intervals = static_cast<std::uint64_t>(whole * 10000000LL + 116444736000000000LL);
    return FILETIME{static_cast<std::uint32_t>(intervals & 0xFFFFFFFFu),
                    static_cast<std::uint32_t>(intervals >> 32)};
}

namespace {
// The locales of the voices an engine stand-in offers.
constexpr std::array<std::pair<std::uint32_t, const char*>, 24> kLocales{{
    {0x0401, "ar-SA"}, {0x0403, "ca-ES"}, {0x0404, "zh-TW"}, {0x0405, "cs-CZ"}, {0x0406, "da-DK"},
    {0x0407, "de-DE"}, {0x0408, "el-GR"}, {0x0409, "en-US"}, {0x040B, "fi-FI"}, {0x040C, "fr-FR"},
    {0x040D, "he-IL"}, {0x0410, "it-IT"}, {0x0411, "ja-JP"}, {0x0412, "ko-KR"}, {0x0413, "nl-NL"},
    {0x0414, "nb-NO"}, {0x0415, "pl-PL"}, {0x0416, "pt-BR"}, {0x0419, "ru-RU"}, {0x041D, "sv-SE"},
    {0x041F, "tr-TR"}, {0x0804, "zh-CN"}, {0x0809, "en-GB"}, {0x0C0A, "es-ES"},
}};
}  // namespace

std::optional<std::string> LCIDToLocaleName(std::uint32_t windowsLCID) {
    for (const auto& [id, name] : kLocales) {
        if (id == windowsLCID) return std::string(name);
    }
    get_logger("speechdriver.win32")->debug("Invalid LCID {}", windowsLCID);
    return std::nullopt;
}

std::optional<std::uint32_t> LocaleNameToLCID(const std::string& locale_name) {
    for (const auto& [id, name] : kLocales) {
        // ASCII case is ignored: "EN-us" finds 0x0409.
        if (utils::iequals_ascii(name, locale_name)) return id;
    }
    return std::nullopt;
}

}  // namespace lexivore::speechdriver::win32
