/*
 * Runs TTSConfigManager against real files in a temporary directory and checks both the values it
 * returns and the text it leaves on disk. A test builds a Fixture, calls make(), and then drives
 * the manager. Settings go to the shared configuration or to the active profile, so the tests
 * switch the active profile and compare the two sides. Files written by hand after make() are
 * picked up by refresh_voice_profiles(), and save() is followed by a look at the folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "lexivore/speechdriver/tts_config.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::speechdriver {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The member order matters: conf and folder are initialised from dir, so dir has to be declared
// first.
struct Fixture {
    fs::path dir = testing::make_temp_dir("tts");
    std::shared_ptr<config::ConfigProvider> conf = [this] {
        // The tests read speech keys straight through this provider, so its spec must hold the
        // speech settings as well as the base ones.
        auto spec = config::base_spec();
        spec.merge(tts_config_spec());
        return std::make_shared<config::ConfigProvider>(dir / "lexivore.ini",
                                                        config::ConfigAccess::ReadWrite, spec);
    }();
    fs::path folder = dir / "voice_profiles";
    // A second call builds a fresh manager on the same provider and folder, which stands for a
    // restart of the program.
    TTSConfigManager make() { return TTSConfigManager(conf, folder); }
};

// Directory iteration has no defined order, so the names are sorted before a test compares them
// with a fixed list.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(TtsConfig, SpecAndBuiltInProfiles) {
    EXPECT_EQ(tts_config_spec().find("reading")->keys.size(), 8u);
    EXPECT_EQ(tts_config_spec().find("speech")->keys.size(), 9u);
    EXPECT_EQ(tts_config_spec().find("speech", "end_of_section_pause")->max,
              END_OF_SECTION_PAUSE_MAX);

    Fixture f;
    auto manager = f.make();
    // The constructor alone has written these files. Their names are fixed, which lets later tests
    // open a profile's file directly.
    EXPECT_EQ(listing(f.folder),
              (std::vector<std::string>{"68c30e59-a370-5bb4-8321-7c55c3559671.ini",
                                        "7d7b40fb-fb6d-55dc-8136-a68811310767.ini",
                                        "cad12267-74e0-5dfc-8533-daf1be349f73.ini"}));
    EXPECT_EQ(
        read_file(f.folder / "7d7b40fb-fb6d-55dc-8136-a68811310767.ini"),
        "name = Deep Reading\n\n[speech]\nrate = 60\nsentence_pause = 400\nparagraph_pause = 800\n"
        "end_of_page_pause = 1000\nend_of_section_pause = 2500\n");
    ASSERT_EQ(manager.profiles().size(), 3u);

    // An untouched built-in profile follows the speech defaults for what it does not hold.
    manager.set_active_profile(manager.profiles().at("Express"));
    EXPECT_EQ(manager.get<std::string>("engine"), "espeakng");
    // 65 comes from the profile itself; the shared default for rate is -1, as the next test shows.
    EXPECT_EQ(manager.get<int>("rate"), 65);
    EXPECT_EQ(manager.get<int>("pitch"), -1);

    // An emptied folder stays empty; a removed one gets the built-ins again.
    for (const auto& name : listing(f.folder)) fs::remove(f.folder / name);
    // The folder still exists, so the new manager treats its emptiness as the user's choice.
    EXPECT_TRUE(f.make().profiles().empty());
    // fs::remove() deletes a directory only when it is empty, so this also relies on the manager
    // above having written nothing.
    fs::remove(f.folder);
    EXPECT_EQ(f.make().profiles().size(), 3u);
}

TEST(TtsConfig, ReadsAndWritesFollowTheActiveProfile) {
    Fixture f;
    auto manager = f.make();
    EXPECT_EQ(manager.get<int>("rate"), -1);
    // No profile is active yet, so the value lands in the shared speech section.
    manager.set("rate", std::int64_t{70});
    EXPECT_EQ(f.conf->get<int>("speech", "rate"), 70);

    manager.set_active_profile(manager.profiles().at("Human-like"));
    // With a profile active the same call changes the profile, and the shared engine stays
    // espeakng.
    manager.set("engine", std::string("piper"));
    EXPECT_EQ(manager.get<std::string>("engine"), "piper");
    EXPECT_EQ(f.conf->get<std::string>("speech", "engine"), "espeakng");
    // A rejected value must leave the old one in place: engine_config() further down still reports
    // the profile's 60.
    EXPECT_THROW(manager.set("rate", std::int64_t{101}), ValueError);
    manager.save();
    EXPECT_NE(
        read_file(f.folder / "cad12267-74e0-5dfc-8533-daf1be349f73.ini").find("engine = piper"),
        std::string::npos);
    EXPECT_EQ(manager.engine_config().rate, 60);

    // This resets the active profile alone. The shared 70 set at the start reappears once no
    // profile is active, and the second call then resets that too.
    manager.restore_defaults();
    EXPECT_EQ(manager.get<int>("rate"), -1);
    manager.set_active_profile(nullptr);
    EXPECT_EQ(manager.get<int>("rate"), 70);
    manager.restore_defaults();
    EXPECT_EQ(manager.get<int>("rate"), -1);
}

TEST(TtsConfig, RefreshWritesNothingAndDeletedProfilesStayDeleted) {
    Fixture f;
    auto manager = f.make();
    const auto file = f.folder / "cad12267-74e0-5dfc-8533-daf1be349f73.ini";
    // The comment line and the missing blanks around the equals sign would not survive a rewrite
    // by the manager, so comparing the whole text shows that save() leaves an unchanged profile
    // alone.
    write_file(file, "# hand-written\nname = Human-like\n[speech]\nrate=60\n");
    manager.refresh_voice_profiles();
    manager.save();
    EXPECT_EQ(read_file(file), "# hand-written\nname = Human-like\n[speech]\nrate=60\n");

    manager.delete_voice_profile("Express");
    EXPECT_EQ(manager.profiles().count("Express"), 0u);
    manager.save();
    // Looked at after save(), because saving must not bring a deleted profile's file back.
    EXPECT_FALSE(fs::exists(f.folder / "68c30e59-a370-5bb4-8321-7c55c3559671.ini"));
    // EXPECT_THROW cannot compare the message, hence the try block; ADD_FAILURE() reports the case
    // where nothing is thrown. The wording is matched letter for letter.
    try {
        manager.delete_voice_profile("Express");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Profile Express does not exists.");
    }
    try {
        manager.create_voice_profile("Human-like");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "A profile with the name Human-like already exists.");
    }
}

TEST(TtsConfig, BadProfileFiles) {
    Fixture f;
    auto manager = f.make();
    testing::LogCapture log("speechdriver");
    write_file(f.folder / "a-not-ini.ini", "this is not ini\n");
    // The byte e9 is an accented letter in Latin-1 but is not valid UTF-8 when a line break
    // follows it.
    write_file(f.folder / "b-latin1.ini", "name = caf\xe9\n");
    // One bad key does not cost the whole profile: rate falls back to -1 while pitch keeps its 20.
    const std::string bad_value = "name = Bad\n[speech]\nrate = fast\npitch = 20\n";
    write_file(f.folder / "c-bad.ini", bad_value);
    // Two files of one name: the later in name order wins.
    write_file(f.folder / "d-dup.ini", "name = Twin\n[speech]\nrate = 1\n");
    write_file(f.folder / "e-dup.ini", "name = Twin\n[speech]\nrate = 2\n");
    // Without the .ini extension the file is passed over, so it adds nothing to the count below.
    write_file(f.folder / "notes.txt", "name = Ignored\n");
    manager.refresh_voice_profiles();

    EXPECT_EQ(manager.profiles().size(), 5u);  // three built-ins, Bad, Twin
    EXPECT_EQ(manager.profiles().at("Twin")->get("rate"), config::Value(std::int64_t{2}));
    const auto bad = manager.profiles().at("Bad");
    EXPECT_EQ(bad->get("rate"), config::Value(std::int64_t{-1}));
    EXPECT_EQ(bad->get("pitch"), config::Value(std::int64_t{20}));
    manager.save();
    // The fallback for rate stays in memory; save() must not replace what the user typed.
    EXPECT_EQ(read_file(f.folder / "c-bad.ini"), bad_value);
    EXPECT_TRUE(log.contains("a-not-ini.ini is skipped"));
    EXPECT_TRUE(log.contains("b-latin1.ini is skipped"));
    EXPECT_TRUE(log.contains("bad value for rate"));

    // A very long name still gets a short file name of its own.
    const std::string long_name(10000, 'x');
    const auto created = manager.create_voice_profile(long_name);
    // 40 is the length of the built-in file names too: 36 characters of identifier and 4 for the
    // extension.
    EXPECT_EQ(created->file().filename().string().size(), 40u);
    manager.refresh_voice_profiles();
    EXPECT_EQ(manager.profiles().count(long_name), 1u);
}

TEST(TtsConfig, ReadOnlyFolderGivesAClearError) {
    Fixture f;
    // Made before the manager exists, so the folder is present but empty when it is locked.
    fs::create_directories(f.folder);
    ::chmod(f.folder.c_str(), 0555);
    // Root writes anywhere; /proc refuses everyone.
    const fs::path folder = ::geteuid() == 0 ? fs::path("/proc/lexivore-voice-profiles") : f.folder;
    testing::LogCapture log("speechdriver");
    // Stands outside the try block on purpose: an unwritable folder must not make the constructor
    // throw, and the error is due when a profile is created.
    TTSConfigManager manager(f.conf, folder);
    try {
        manager.create_voice_profile("New");
        ADD_FAILURE();
    } catch (const OSError& e) {
        EXPECT_NE(std::string(e.what()).find(folder.string()), std::string::npos) << e.what();
    }
    ::chmod(f.folder.c_str(), 0755);
}

TEST(TtsConfig, AProfileIsEditedThroughAConfigProvider) {
    Fixture f;
    auto manager = f.make();
    auto editor = manager.edit_voice_profile("Express");
    // The profile is presented as an ordinary provider with a speech section, so code written for
    // the main configuration can edit it. Keys the profile does not hold, such as volume, read as
    // their defaults.
    auto conf = editor.config();
    EXPECT_EQ(conf->get<int>("speech", "rate"), 65);
    EXPECT_EQ(conf->get<int>("speech", "volume"), -1);
    conf->set("speech", "volume", std::int64_t{80});
    conf->save();  // what a settings page does; nothing reaches the disk yet
    EXPECT_EQ(listing(f.folder).size(), 3u);
    editor.commit();
    const auto text = read_file(f.folder / "68c30e59-a370-5bb4-8321-7c55c3559671.ini");
    EXPECT_NE(text.find("volume = 80"), std::string::npos);
    EXPECT_NE(text.find("engine = espeakng"),
              std::string::npos);  // saved from the editor: every key
    // An unknown name gives KeyError here, whereas delete_voice_profile() answers it with
    // ValueError.
    EXPECT_THROW(manager.edit_voice_profile("None"), KeyError);
}

}  // namespace
}  // namespace lexivore::speechdriver
