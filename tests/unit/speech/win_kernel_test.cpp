/*
 * Checks the Windows-style event, time and locale helpers, and the translation between audio
 * addresses, bookmark names and file paths. The tests are independent of each other and compare
 * fixed inputs with fixed results.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lexivore/speechdriver/audio_bookmarks.h"
#include "lexivore/speechdriver/win32/win_kernel.h"
#include "support/log_capture.h"

namespace lexivore::speechdriver {
namespace {

TEST(WinKernel, AutoResetEventWakesOneWaitThenResets) {
    win32::AutoResetEvent event;
    EXPECT_EQ(win32::waitForSingleObject(event, 1), win32::WAIT_TIMEOUT);
    event.set();
    event.set();  // signalling twice still wakes one wait
    EXPECT_EQ(win32::waitForSingleObject(event, 100), win32::WAIT_OBJECT_0);
    EXPECT_EQ(win32::waitForSingleObject(event, 1), win32::WAIT_TIMEOUT);

    // The signal may come before or after the wait begins; the event stays set until a wait takes
    // it, so neither order hangs.
    std::thread setter([&] { event.set(); });
    EXPECT_EQ(win32::waitForSingleObject(event, win32::INFINITE), win32::WAIT_OBJECT_0);
    setter.join();
}

TEST(WinKernel, TimesAndLocales) {
    // The fraction is cut off, so 0.9 gives the value of second 0: the 100-nanosecond steps from
    // 1601 to 1970.
    const auto epoch = win32::time_tToFileTime(0.9);
    const std::uint64_t e = (std::uint64_t{epoch.dwHighDateTime} << 32) | epoch.dwLowDateTime;
    EXPECT_EQ(e, 116444736000000000ULL);
    const auto later = win32::time_tToFileTime(1700000000.0);
    EXPECT_EQ((std::uint64_t{later.dwHighDateTime} << 32) | later.dwLowDateTime,
              116444736000000000ULL + 17000000000000000ULL);

    EXPECT_EQ(win32::LCIDToLocaleName(0x0409), "en-US");
    EXPECT_EQ(win32::LocaleNameToLCID("fr-fr"), 0x040Cu);
    testing::LogCapture log("speechdriver");
    set_log_level(spdlog::level::debug);
    // The log shows the number in decimal: 0x7777 is 30583.
    EXPECT_FALSE(win32::LCIDToLocaleName(0x7777));
    EXPECT_TRUE(log.contains("Invalid LCID 30583"));
}

TEST(AudioBookmarks, UriToFilePath) {
    struct Case {
        const char* uri;
        const char* path;
    };
    // One pair of slashes belongs to the scheme and the rest is path. A localhost host is dropped,
    // and a drive letter loses the slash before it.
    const Case cases[] = {
        {"file:///usr/share/sounds/a%20b.wav", "/usr/share/sounds/a b.wav"},
        {"file:////srv//x.wav", "/srv//x.wav"},
        {"file:///tmp/100%25.wav", "/tmp/100%.wav"},
        {"file://localhost/tmp/x.wav", "/tmp/x.wav"},
        {"file:///C:/sounds/a.wav", "C:/sounds/a.wav"},
    };
    for (const auto& c : cases) EXPECT_EQ(_audio_uri_to_filepath(c.uri).string(), c.path) << c.uri;

    EXPECT_EQ(create_audio_bookmark_name("file:///x.wav"), "audio: file:///x.wav");
    // The name made above has a blank after the colon; without it the text is not taken for an
    // audio bookmark.
    EXPECT_FALSE(process_audio_bookmark("audio:file:///x.wav"));
    EXPECT_FALSE(process_audio_bookmark("QUJD"));
}

}  // namespace
}  // namespace lexivore::speechdriver
