// The update information, the check and the installer flow against a loopback server.
#include <gtest/gtest.h>

#include <httplib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/otau/update_check.h"
#include "lexivore/otau/update_installer.h"
#include "lexivore/utils/hashing.h"
#include "support/test_env.h"
#include "support/tools.h"

namespace lexivore::otau {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Forty hex digits, the length of a SHA-1 digest written as text, so a record built with it passes
// the format check. It is not computed from any served bytes and fits only cases that end before a
// download is verified.
const std::string kDigest = "0123456789abcdef0123456789abcdef01234567";

// Builds a record with all five keys filled in. Both architectures get the same address and
// digest, so a test's result doesn't depend on which pair the running build reads.
json record(const std::string& version, const std::string& url = "https://example.org/b.zip",
            const std::string& digest = kDigest) {
    return {{"version", version},       {"x86_download", url},   {"x64_download", url},
            {"x86_sha1hash", digest},   {"x64_sha1hash", digest}};
}

TEST(UpdateInfo, ValidationIsStrict) {
    // Two channels are parsed at once, so a lookup that ignored its argument would return the
    // wrong version in one of them. A channel with no record gives an empty optional and doesn't
    // fall back to another channel's record.
    const auto info = parse_update_info({{"", record("2026.2")}, {"b", record("2026.3b1")}});
    EXPECT_EQ(info.get_update_info_for_channel(std::nullopt)->version, "2026.2");
    EXPECT_EQ(info.get_update_info_for_channel("b")->version, "2026.3b1");
    EXPECT_FALSE(info.get_update_info_for_channel("rc").has_value());
    // An upper-case digest is still a digest.
    EXPECT_NO_THROW(parse_update_info({{"", record("1", "https://e.org/b", std::string(40, 'A'))}}));

    // The spoiled records start from a complete one and differ from it in a single field, so the
    // exception can only come from that field. In the second, the version is a JSON number instead
    // of a string.
    json missing = record("2026.2");
    missing.erase("x64_sha1hash");
    json wrong_type = record("2026.2");
    wrong_type["version"] = 2026.2;
    const json bad[] = {
        {{"beta", record("2026.2")}},                            // a channel outside the table
        {{"", record("2026.2", "http://example.org/b.zip")}},    // not https
        {{"", record("2026.2", "ftp://example.org/b.zip")}},
        {{"", record("2026.2", "https://")}},
        {{"", missing}},
        {{"", wrong_type}},
        {{"", record("2026.2", "https://e.org/b", "1234")}},     // not a SHA-1 digest
        {{"", record("2026.2", "https://e.org/b", std::string(40, 'g'))}},
        json::array(),
        {{"", "2026.2"}},
    };
    // The dumped JSON names the failing entry, since all entries share this one assertion.
    for (const auto& data : bad) EXPECT_THROW(parse_update_info(data), ValueError) << data.dump();
}

TEST(UpdateInfo, ChannelsAndTheStartUpInterval) {
    EXPECT_EQ(channel_of_version("2026.1"), "");
    EXPECT_EQ(channel_of_version("2026.2b1"), "b");
    EXPECT_EQ(channel_of_version("2026.2rc2"), "rc");
    const double now = 1.8e9;
    // Times are in seconds. A check made 10 hours ago (36000 s) is still fresh and one made 21
    // hours ago (75600 s) is due, so the interval lies between the two. With the first argument
    // false, even the overdue check isn't due.
    EXPECT_FALSE(is_update_check_due(true, now, now - 10 * 3600));
    EXPECT_TRUE(is_update_check_due(true, now, now - 21 * 3600));
    EXPECT_FALSE(is_update_check_due(false, now, now - 21 * 3600));
}

// A loopback server answering fixed bodies per path.
class FakeHost {
public:
    // The port is bound before the thread starts, so port_ is set by the time url() can be called.
    // The wait then holds the constructor until the listener runs, so the first request, or an
    // early stop(), meets a running server.
    FakeHost() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~FakeHost() {
        // stop() makes listen_after_bind return, which ends the thread's function. The join has to
        // follow before the members are destroyed, because destroying a joinable std::thread
        // terminates the process.
        server_.stop();
        thread_.join();
    }
    void serve(const std::string& path, std::string body, int status = 200) {
        // The body is moved into the handler, which keeps its own copy for as long as the server
        // lives, so callers may pass temporaries.
        server_.Get(path, [body = std::move(body), status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/octet-stream");
        });
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Turns each callback into one short string, so a test can compare everything the user would have
// been told, in order. An empty list means that the check stayed silent.
struct RecordingCheckUi final : UpdateCheckUi {
    std::vector<std::string> events;
    void network_error() override { events.push_back("network"); }
    void content_error() override { events.push_back("content"); }
    void no_update() override { events.push_back("none"); }
    void already_running() override { events.push_back("busy"); }
    void perform_update(const VersionInfo& info) override { events.push_back("update " + info.version); }
};

TEST(UpdateCheck, OutcomesAndTheRecordedTime) {
    FakeHost host;
    host.serve("/final.json", json{{"", record("2026.2")}, {"b", record("2026.3b1")}}.dump());
    host.serve("/final_only.json", json{{"", record("2026.2")}}.dump());
    host.serve("/invalid.json", json{{"beta", record("2026.2")}}.dump());
    host.serve("/latest.json", json{{"", record("latest")}}.dump());
    host.serve("/error.json", "", 500);
    const fs::path dir = testing::make_temp_dir("check");
    auto provider = std::make_shared<config::ConfigProvider>(dir / "lexivore.ini");
    // The check gets no provider as an argument, so the one holding the temporary file is
    // installed globally before the first case runs.
    config::set_conf(provider);

    struct Case {
        std::string path;
        std::string version;
        bool verbose;
        CheckOutcome outcome;
        std::vector<std::string> events;
        bool records_time;
    };
    // The running version selects the channel: 2026.2b1 is offered 2026.3b1, but with only a final
    // record present it gets no update. An equal version and the unnumbered "latest" also count as
    // no update. With verbose off, the "none" and "network" messages are dropped, while a found
    // update is still passed on. Only the no_update rows record the time, so a failed check or a
    // pending update doesn't postpone the next one.
    const Case cases[] = {
        {"/final.json", "2026.1", false, CheckOutcome::update_found, {"update 2026.2"}, false},
        {"/final.json", "2026.2b1", true, CheckOutcome::update_found, {"update 2026.3b1"}, false},
        {"/final_only.json", "2026.2b1", true, CheckOutcome::no_update, {"none"}, true},
        {"/final.json", "2026.2", false, CheckOutcome::no_update, {}, true},
        {"/latest.json", "2026.1", true, CheckOutcome::no_update, {"none"}, true},
        {"/invalid.json", "2026.1", true, CheckOutcome::invalid_content, {"content"}, false},
        {"/error.json", "2026.1", true, CheckOutcome::network_error, {"network"}, false},
        {"/error.json", "2026.1", false, CheckOutcome::network_error, {}, false},
    };
    double now = 1000;
    for (const auto& c : cases) {
        // Zero is written back before each case, so it stands for "not recorded", and the growing
        // now gives each case a time that no earlier case could have left behind.
        provider->set("general", "last_update_check", 0.0);
        provider->save();
        RecordingCheckUi ui;
        now += 1;
        EXPECT_EQ(check_for_updates_now(c.verbose, ui, host.url(c.path), c.version, now), c.outcome) << c.path;
        EXPECT_EQ(ui.events, c.events) << c.path << " " << c.version;
        // A second provider reads the file afresh, which proves that the time reached the disk and
        // not just the provider in memory.
        const config::ConfigProvider reread(dir / "lexivore.ini");
        EXPECT_EQ(reread.get<double>("general", "last_update_check"), c.records_time ? now : 0.0) << c.path;
    }
    // The provider is global, so it is removed here to keep later tests from using this test's
    // temporary file.
    config::set_conf(nullptr);
}

TEST(UpdateCheck, OneFlowAtATime) {
    // The guard is held until the end of the test, standing in for a flow already in progress. The
    // check must notice it before fetching, since a refused connection would give network_error
    // and not already_running.
    const UpdateFlowGuard running;
    ASSERT_TRUE(running.acquired());
    RecordingCheckUi ui;
    EXPECT_EQ(check_for_updates_now(true, ui, "http://127.0.0.1:9/x", "2026.1", 0), CheckOutcome::already_running);
    EXPECT_EQ(ui.events, std::vector<std::string>{"busy"});
    EXPECT_FALSE(UpdateFlowGuard().acquired());
}

// Plays a user who agrees to the update and never aborts. Progress calls leave no trace, so the
// expected lists contain just the questions asked and the final results.
struct ScriptedInstallerUi final : UpdateInstallerUi {
    std::vector<std::string> events;
    int retries_left = 0;
    bool confirm_update(const std::string&, const std::string& upstream) override {
        events.push_back("confirm " + upstream);
        return true;
    }
    void show_progress() override {}
    void update_progress(int, const std::string&) override {}
    bool was_aborted() override { return false; }
    void pulse(const std::string&) override {}
    void dismiss_progress() override {}
    void network_error() override { events.push_back("network"); }
    bool ask_retry_corrupted() override {
        events.push_back("corrupted");
        // The old value is tested before the decrement: with retries_left at 1, the first call
        // answers yes and the second no. The default of 0 refuses at once.
        return retries_left-- > 0;
    }
    void install_error() override { events.push_back("install error"); }
    void download_completed() override { events.push_back("completed"); }
};

// Bundles written with Python's zipfile: LZMA members, climbing names, links, a folder named as
// the finisher.
std::string make_bundle(const fs::path& dir, const std::string& name, const std::string& script) {
    // The caller's script is pasted between opening and closing the zip, so it must use the
    // variable z and end each statement with a newline. The bundle's path arrives as sys.argv[1].
    const fs::path maker = testing::write_file(dir / (name + ".py"), "import sys, zipfile\n"
                                                                     "z = zipfile.ZipFile(sys.argv[1], 'w')\n" + script +
                                                                     "z.close()\n");
    const fs::path bundle = dir / (name + ".zip");
    EXPECT_EQ(testing::run_tool({"python3", maker.string(), bundle.string()}), 0);
    return testing::read_file(bundle);
}

// The finisher is a shell script that writes its arguments, one per line, to argv.txt beside
// itself. Its Unix mode 0755 sits in the upper 16 bits of external_attr. The program member is 11
// characters repeated 100 times, so it unpacks to 1100 bytes.
const char* kFinisherAndFiles =
    "i = zipfile.ZipInfo('bootstrap.exe'); i.external_attr = 0o755 << 16\n"
    "z.writestr(i, '#!/bin/sh\\nfor a in \"$@\"; do echo \"$a\"; done > \"$(dirname \"$0\")/argv.txt\"\\n',"
    " zipfile.ZIP_LZMA)\n"
    "z.writestr('lexivore', 'new program' * 100, zipfile.ZIP_LZMA)\n"
    "z.writestr('../../escaped.txt', 'climbs')\n"
    "z.writestr('/abs.txt', 'absolute')\n";

TEST(UpdateInstaller, VerifiesThenUnpacksAndHandsOverToTheFinisher) {
    const fs::path dir = testing::make_temp_dir("installer");
    FakeHost host;
    const std::string good = make_bundle(dir, "good", kFinisherAndFiles);
    // Here bootstrap.exe exists only as a folder, so a test for the bare name would wrongly find a
    // finisher.
    const std::string no_finisher = make_bundle(dir, "nofinisher", "z.writestr('bootstrap.exe/x', 'folder')\n");
    // A zip keeps its central directory at the end, so cutting the file in half removes it and the
    // bundle can't be opened.
    const std::string truncated = good.substr(0, good.size() / 2);
    host.serve("/good.zip", good);
    host.serve("/nofinisher.zip", no_finisher);
    host.serve("/truncated.zip", truncated);
    const auto digest_of = [&](const std::string& bytes) {
        const fs::path file = testing::write_file(dir / "digest.bin", bytes);
        return utils::generate_sha1hash(file);
    };

    const fs::path data = dir / "data";
    fs::create_directories(data);
    std::vector<std::string> started;
    // The value -1 means that exit_process was not called. steps is shared by all the blocks below
    // and never cleared, so its exact comparison at the end also proves that the failing runs
    // called none of the recording hooks.
    int exit_code = -1;
    std::vector<std::string> steps;
    InstallerEnvironment env;
    env.data_folder = data;
    env.app_folder = dir / "opt" / "lexivore";
    env.executable = dir / "opt" / "lexivore" / "lexivore";
    env.pid = 4242;
    env.save_position = [&] { steps.push_back("save position"); };
    env.kill_other_instances = [&] { steps.push_back("kill others"); };
    // The finisher is really run and waited for, so argv.txt is complete when perform_update
    // returns. exit_process only stores its code, which lets the test continue afterwards.
    env.start_finisher = [&](const std::vector<std::string>& argv) {
        steps.push_back("finisher");
        started = argv;
        EXPECT_EQ(testing::run_tool(argv), 0);
    };
    env.exit_process = [&](int code) { exit_code = code; };

    const auto version = [&](const std::string& path, const std::string& digest) {
        return VersionInfo{"2026.2", host.url(path), host.url(path), digest, digest};
    };

    {  // A wrong digest: never unpacked; Yes downloads again, No ends.
        ScriptedInstallerUi ui;
        // One retry is granted, so the flow runs twice. The second round asks for confirmation
        // again, which shows that a retry restarts the whole flow and not just the download.
        ui.retries_left = 1;
        UpdateInstaller(ui, env).perform_update(version("/good.zip", std::string(40, '0')));
        EXPECT_EQ(ui.events, (std::vector<std::string>{"confirm 2026.2", "corrupted", "confirm 2026.2", "corrupted"}));
        EXPECT_FALSE(fs::exists(data / "update"));
    }
    {  // A truncated bundle with its own (matching) digest, and one without a finisher.
        // The digests are computed from the bad bytes themselves, so verification passes and the
        // failure must come from unpacking or from the search for the finisher.
        for (const auto& [path, bytes] : {std::pair{"/truncated.zip", truncated}, std::pair{"/nofinisher.zip", no_finisher}}) {
            ScriptedInstallerUi ui;
            UpdateInstaller(ui, env).perform_update(version(path, digest_of(bytes)));
            EXPECT_EQ(ui.events, (std::vector<std::string>{"confirm 2026.2", "install error"})) << path;
            EXPECT_EQ(exit_code, -1);
        }
    }
    {  // A refused connection.
        ScriptedInstallerUi ui;
        UpdateInstaller(ui, env).perform_update(VersionInfo{"2026.2", "http://127.0.0.1:9/b.zip", "http://127.0.0.1:9/b.zip", kDigest, kDigest});
        EXPECT_EQ(ui.events, (std::vector<std::string>{"confirm 2026.2", "network"}));
    }
    {  // The good bundle, its digest in capitals.
        ScriptedInstallerUi ui;
        std::string upper = digest_of(good);
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        UpdateInstaller(ui, env).perform_update(version("/good.zip", upper));
        EXPECT_EQ(ui.events, (std::vector<std::string>{"confirm 2026.2", "completed"}));
        const fs::path extracted = data / "update" / "extracted";
        EXPECT_EQ(testing::read_file(extracted / "lexivore").size(), 1100u);
        // The climbing and absolute names are not refused: their leading parts are dropped and the
        // files land directly in the extraction folder.
        EXPECT_TRUE(fs::exists(extracted / "escaped.txt"));
        EXPECT_TRUE(fs::exists(extracted / "abs.txt"));
        EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
        // The finisher ends up one level above, in the update folder, so it runs from outside the
        // tree whose path it is given.
        EXPECT_FALSE(fs::exists(extracted / "bootstrap.exe"));
        // The order matters: the position is saved first, and the other instances are ended before
        // the finisher starts.
        EXPECT_EQ(steps, (std::vector<std::string>{"save position", "kill others", "finisher"}));
        // The arguments are the process id, the unpacked tree, the parent of the application
        // folder (opt, not opt/lexivore) and the executable.
        const std::vector<std::string> expected_args{"4242", extracted.string(), (dir / "opt").string(),
                                                     env.executable.string()};
        // This is an ASSERT because the lines below index into started, which would be empty if
        // the finisher had not been launched.
        ASSERT_EQ(started.size(), 5u);
        EXPECT_EQ(started[0], (data / "update" / "bootstrap.exe").string());
        EXPECT_EQ(std::vector<std::string>(started.begin() + 1, started.end()), expected_args);
        // This text was written by the finisher itself, so it also proves that the unpacked script
        // was executable and received its arguments intact.
        const std::string argv_text = testing::read_file(data / "update" / "argv.txt");
        EXPECT_EQ(argv_text, "4242\n" + extracted.string() + "\n" + (dir / "opt").string() + "\n" +
                                 env.executable.string() + "\n");
        EXPECT_EQ(exit_code, 0);
    }
}

}  // namespace
}  // namespace lexivore::otau
