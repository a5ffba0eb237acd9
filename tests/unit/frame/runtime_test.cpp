/*
 * Checks how the program learns about its surroundings: its packaging mode, whether it is the main
 * process, the desktop's high contrast setting and the signal that keeps the screen awake. The
 * decision functions get tables of inputs, with MemoryRegistry in place of the Windows registry.
 * The desktop cases use real GLib settings compiled into a temporary folder, and a dbus-daemon or
 * a bare socket started by the test, so the user's own session is not touched.
 */
#include "lexivore/runtime.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>

#include "lexivore/platforms/linux/high_contrast.h"
#include "lexivore/platforms/linux/keep_awake.h"
#include "lexivore/platforms/win32/registry.h"
#include "lexivore/platforms/win32/registry_memory.h"
#include "lexivore/platforms/win32/registry_uninstall.h"
#include "support/test_env.h"

// POSIX leaves the declaration of environ to the program. It is passed on below so that child
// processes get the environment of the test.
extern char** environ;

namespace lexivore {
namespace {

namespace fs = std::filesystem;
namespace win32 = platforms::win32;

// Starts a program found through PATH and returns its pid, or -1. The caller has to wait for the
// child. The argument pointers lead into the strings of args, which is taken by value and lives
// until the call is over; posix_spawnp reports failure by a nonzero return value, not through
// errno.
pid_t spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Returns the exit code, or -1 when the program could not be started or waited for, or was ended
// by a signal.
int run(std::vector<std::string> args) {
    const pid_t pid = spawn(std::move(args));
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

template <class Done>
bool wait_until(Done done) {
    // Polls up to 500 times at 10 ms, so it gives up after about 5 seconds. The condition is
    // evaluated once more after it has held, so it must stay true when asked again.
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(Runtime, PackagingModeDecision) {
    const auto root = testing::make_temp_dir("mode");
    const auto exe_folder = root / "Lexivore";
    fs::create_directories(exe_folder);
    fs::create_directory_symlink(exe_folder, root / "link");

    enum class Entry { None, NoLocation, Location, NumberLocation };
    // Without the frozen flag the result is Source, whatever else is set. A marker then means
    // Portable even if the registry entry matches. With a registry, Installed needs an
    // InstallLocation that leads to the program's folder, also through a link or with a trailing
    // slash; without one, the missing marker is enough.
    const struct {
        bool frozen;
        Entry entry;
        fs::path location;
        bool marker;
        bool with_registry;
        PackagingMode expected;
    } cases[] = {
        {false, Entry::None, {}, true, true, PackagingMode::Source},
        {true, Entry::Location, exe_folder, false, true, PackagingMode::Installed},
        {true, Entry::Location, root / "link" / "", false, true, PackagingMode::Installed},
        {true, Entry::Location, exe_folder, true, true, PackagingMode::Portable},
        {true, Entry::Location, root / "elsewhere", false, true, PackagingMode::Portable},
        {true, Entry::Location, "", false, true, PackagingMode::Portable},
        {true, Entry::NoLocation, {}, false, true, PackagingMode::Portable},
        {true, Entry::NumberLocation, {}, false, true, PackagingMode::Portable},
        {true, Entry::None, {}, false, true, PackagingMode::Portable},
        {true, Entry::None, {}, false, false, PackagingMode::Installed},
        {true, Entry::None, {}, true, false, PackagingMode::Portable},
    };
    int row = 0;
    for (const auto& c : cases) {
        // A new registry for each row keeps the entry of one row from deciding the next.
        win32::MemoryRegistry registry;
        if (c.entry != Entry::None) {
            win32::RegKey entry(win32::RegRoots::LocalMachine,
                                std::string(win32::kUninstallKeyPath) + "\\lexivore", true, true,
                                &registry);
            if (c.entry == Entry::Location) entry.set_value("InstallLocation", c.location.string());
            if (c.entry == Entry::NumberLocation) {
                // The name is right but the type is not: a number must be treated like a missing
                // location and not raise an error.
                entry.set_value("InstallLocation", std::uint32_t{1}, win32::RegValueType::INTEGER);
            }
        }
        EXPECT_EQ(decide_packaging_mode(c.frozen, c.with_registry ? &registry : nullptr,
                                        exe_folder, c.marker),
                  c.expected)
            << "row " << row;
        ++row;
    }
}

TEST(Runtime, MainProcessFromTheCommandLine) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the embedded zero bytes: this literal is nine characters long, while a
    // conversion from const char* would stop after eight.
    EXPECT_TRUE(is_main_process_cmdline("lexivore\0"sv));
    EXPECT_TRUE(is_main_process_cmdline("lexivore\0book.epub\0"sv));
    // The worker flag counts as the first argument only. Here x comes before it, so the process is
    // still a main one, for example when the flag's text is passed along as data.
    EXPECT_TRUE(is_main_process_cmdline("lexivore\0x\0--lexivore-worker-child\0"sv));
    EXPECT_TRUE(is_main_process_cmdline(""));
    EXPECT_FALSE(is_main_process_cmdline("lexivore\0--lexivore-worker-child\0"sv));
    // The flag is recognised without its closing zero byte, so the end of the text has to end an
    // argument too.
    EXPECT_FALSE(is_main_process_cmdline("lexivore\0--lexivore-worker-child"sv));
}

TEST(Runtime, FactsOfThisProcess) {
    EXPECT_EQ(PLATFORM, "linux");
    EXPECT_FALSE(is_frozen());  // test programs sit beside the source marker
    EXPECT_EQ(current_packaging_mode(), PackagingMode::Source);
    EXPECT_FALSE(is_running_portable());
    EXPECT_TRUE(is_in_main_process());
    EXPECT_TRUE(platforms::backend().check_runtime_components());
    EXPECT_FALSE(is_high_contrast_active());  // fresh settings in the test's own home
}

class HighContrast : public ::testing::Test {
protected:
    // A schema source holding just the given schemas, and a fresh in-memory settings store.
    GSettingsSchemaSource* source(const std::string& schemas) {
        // Compiles the schemas with glib-compile-schemas, which must be in PATH. The source is
        // opened without a parent, so schemas installed on the machine are not found through it.
        // Call this once per test, as TearDown releases just the last source.
        const auto dir = testing::make_temp_dir("schemas");
        testing::write_file(dir / "test.gschema.xml", "<schemalist>" + schemas + "</schemalist>");
        // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
        // return one.
        EXPECT_EQ(run({"glib-compile-schemas", dir.string()}), 0);
        source_ = g_settings_schema_source_new_from_directory(dir.c_str(), nullptr, FALSE, nullptr);
        return source_;
    }
    template <class Set>
    void change(const char* schema_id, Set set) {
        // The schema must be in the source, as the lookup gives null otherwise. Lookup and
        // g_settings_new_full each hand over a reference, and both are released here. The change
        // itself stays in backend_, where the function under test reads it.
        GSettingsSchema* schema = g_settings_schema_source_lookup(source_, schema_id, FALSE);
        GSettings* settings = g_settings_new_full(schema, backend_, nullptr);
        set(settings);
        g_object_unref(settings);
        g_settings_schema_unref(schema);
    }
    void TearDown() override {
        if (source_) g_settings_schema_source_unref(source_);
        g_object_unref(backend_);
    }

    static constexpr const char* kA11y =
        R"(<schema id="org.gnome.desktop.a11y.interface" path="/org/gnome/desktop/a11y/interface/">)"
        R"(<key name="high-contrast" type="b"><default>false</default></key></schema>)";
    // The inner quotes around Adwaita belong to the value: defaults in a schema are written as
    // GVariant text, where a string needs them.
    static constexpr const char* kInterface =
        R"(<schema id="org.gnome.desktop.interface" path="/org/gnome/desktop/interface/">)"
        R"(<key name="gtk-theme" type="s"><default>'Adwaita'</default></key></schema>)";

    GSettingsSchemaSource* source_ = nullptr;
    // Available because G_SETTINGS_ENABLE_BACKEND is defined before the backend header is
    // included.
    GSettingsBackend* backend_ = g_memory_settings_backend_new();
};

TEST_F(HighContrast, AccessibilitySettingComesFirst) {
    auto* s = source(std::string(kA11y) + kInterface);
    change("org.gnome.desktop.interface",
           [](GSettings* g) { g_settings_set_string(g, "gtk-theme", "HighContrast"); });
    // The theme says HighContrast and the accessibility key is still at its default, false. The
    // result is false, so the theme name is not consulted as long as that key exists.
    EXPECT_FALSE(platforms::high_contrast_from_settings(s, backend_));
    change("org.gnome.desktop.a11y.interface",
           [](GSettings* g) { g_settings_set_boolean(g, "high-contrast", TRUE); });
    EXPECT_TRUE(platforms::high_contrast_from_settings(s, backend_));
}

TEST_F(HighContrast, ThemeNameWithoutTheAccessibilitySchema) {
    auto* s = source(kInterface);
    EXPECT_FALSE(platforms::high_contrast_from_settings(s, backend_));
    // The inverse variant counts as well, so comparing the name with HighContrast alone would not
    // do.
    change("org.gnome.desktop.interface",
           [](GSettings* g) { g_settings_set_string(g, "gtk-theme", "HighContrastInverse"); });
    EXPECT_TRUE(platforms::high_contrast_from_settings(s, backend_));
}

TEST_F(HighContrast, NoSchemaMeansFalse) {
    EXPECT_FALSE(platforms::high_contrast_from_settings(nullptr, backend_));
    // A schema of the same id but the wrong key type is not read either.
    auto* s = source(R"(<schema id="org.gnome.desktop.interface" path="/x/">)"
                     R"(<key name="gtk-theme" type="i"><default>1</default></key></schema>)");
    // The type has to be checked before reading, since g_settings_get_string may be used on string
    // keys only.
    EXPECT_FALSE(platforms::high_contrast_from_settings(s, backend_));
}

// A private session bus with a stand-in screen saver that counts SimulateUserActivity calls.
class KeepAwake : public ::testing::Test {
protected:
    // The steps depend on each other: daemon, socket, connection, bus name, filter. If an ASSERT
    // fails, googletest skips the test body but still runs TearDown, which therefore checks what
    // was started.
    void SetUp() override {
        const auto socket = testing::make_temp_dir("bus") / "bus";
        address_ = "unix:path=" + socket.string();
        // With --nofork the daemon stays the direct child, so daemon_ is the pid that TearDown can
        // stop and wait for.
        daemon_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--address=" + address_});
        ASSERT_GT(daemon_, 0);
        ASSERT_TRUE(wait_until([&] { return fs::exists(socket); }));
        service_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(service_, nullptr);
        // Owning the well-known name makes the bus deliver calls addressed to the screen saver to
        // this connection.
        GVariant* reply = g_dbus_connection_call_sync(
            service_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.ScreenSaver", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
        g_dbus_connection_add_filter(service_, &KeepAwake::count, &calls_, nullptr);
    }
    void TearDown() override {
        if (service_) {
            // The connection is closed before the daemon goes and before calls_ is destroyed,
            // since the filter writes to it. Waiting for the daemon then leaves no zombie process.
            g_dbus_connection_close_sync(service_, nullptr, nullptr);
            g_object_unref(service_);
        }
        if (daemon_ > 0) {
            ::kill(daemon_, SIGTERM);
            ::waitpid(daemon_, nullptr, 0);
        }
    }
    // Runs on GDBus's worker thread, which is why the counter is atomic. A call counts only if
    // member, interface and path match; g_strcmp0 copes with the null fields that replies have.
    static GDBusMessage* count(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                               gpointer calls) {
        if (incoming && g_strcmp0(g_dbus_message_get_member(message), "SimulateUserActivity") == 0 &&
            g_strcmp0(g_dbus_message_get_interface(message), "org.freedesktop.ScreenSaver") == 0 &&
            g_strcmp0(g_dbus_message_get_path(message), "/org/freedesktop/ScreenSaver") == 0) {
            ++*static_cast<std::atomic<int>*>(calls);
        }
        // Returning the message passes it on for normal handling; null would drop it.
        return message;
    }

    std::string address_;
    pid_t daemon_ = -1;
    GDBusConnection* service_ = nullptr;
    std::atomic<int> calls_{0};
};

TEST_F(KeepAwake, PokesReachTheScreenSaver) {
    platforms::ScreenSaverPoke poke(address_);
    poke.poke();  // sent once the connection stands
    EXPECT_TRUE(wait_until([&] { return calls_ >= 1; }));
    poke.poke();
    // The first call has already arrived, so this one shows that poking works again on a
    // connection that already stands.
    EXPECT_TRUE(wait_until([&] { return calls_ >= 2; }));
}

std::size_t thread_count() {
    // Linux keeps one entry per thread in /proc/self/task, and a default-constructed iterator
    // marks the end.
    return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
}

TEST(KeepAwakeWithoutBus, NoAddressStartsNothing) {
    // Measured here instead of expecting one thread, because GLib's worker threads from earlier
    // tests may still be running.
    const auto before = thread_count();
    platforms::ScreenSaverPoke none(std::nullopt);
    none.poke();
    none.poke();
    EXPECT_EQ(thread_count(), before);
}

// A socket that hangs up on whoever connects: each connection attempt waits in its backlog.
TEST(KeepAwakeWithoutBus, ABusThatCannotBeReachedIsTriedOnce) {
    const auto path = testing::make_temp_dir("nobus") / "bus";
    // Non-blocking, so that accept returns at once when nobody is waiting: the polling below and
    // the final check both depend on it.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The struct is zeroed and the copy stops one byte short, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    {
        platforms::ScreenSaverPoke unreachable("unix:path=" + path.string());
        unreachable.poke();
        int attempt = -1;
        // Keeps the accepted descriptor: wait_until asks once more after success, and a second
        // accept would overwrite it with -1.
        ASSERT_TRUE(wait_until([&] {
            return attempt >= 0 || (attempt = ::accept(listener, nullptr, nullptr)) >= 0;
        })) << "no connection attempt";
        ::close(attempt);
        // The first attempt has been hung up on by now. These pokes must not start another one,
        // which would show up in the listener's queue.
        unreachable.poke();
        unreachable.poke();
    }  // joins the thread that tried
    // The thread is joined, so a further attempt would already be queued. EAGAIN confirms that the
    // queue is empty and that accept did not fail for another reason.
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
    EXPECT_EQ(errno, EAGAIN);
    ::close(listener);
}

}  // namespace
}  // namespace lexivore
