// The few kernel facilities the speech code uses from Windows, on this platform: an auto-reset
// event with a timed wait (the wave player's "chunk done" event), the time_t to FILETIME
// conversion and a locale-id lookup for the SAPI 5 stand-in. Windows' other wrappers (processes,
// memory, pipes, tokens, files, Wow64, date formatting, movable memory) have no caller here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace lexivore::speechdriver::win32 {

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0x00000000;
inline constexpr std::uint32_t WAIT_ABANDONED = 0x00000080;
inline constexpr std::uint32_t WAIT_IO_COMPLETION = 0x000000C0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 0x00000102;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;

// Unnamed, initially unsignalled, automatic reset: a `set` wakes one waiter, or the next wait
// when nobody waits.
class AutoResetEvent {
  public:
    void set();
    // WAIT_OBJECT_0 when signalled, WAIT_TIMEOUT when `timeout_ms` passed first.
    std::uint32_t wait(std::uint32_t timeout_ms);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

std::uint32_t waitForSingleObject(AutoResetEvent& event, std::uint32_t timeout_ms);

struct FILETIME {
    std::uint32_t dwLowDateTime = 0;
    std::uint32_t dwHighDateTime = 0;
};

// Seconds since 1970 (the fraction dropped) as 100 ns intervals since 1601.
FILETIME time_tToFileTime(double seconds);

// The locale name of a Windows locale id ("en-US" for 0x0409); none for an id the table does
// not know (logged at debug level as "Invalid LCID {windowsLCID}").
std::optional<std::string> LCIDToLocaleName(std::uint32_t windowsLCID);
// The reverse, for the stand-in's voices; none when the table lacks the name.
std::optional<std::uint32_t> LocaleNameToLCID(const std::string& locale_name);

}  // namespace lexivore::speechdriver::win32
