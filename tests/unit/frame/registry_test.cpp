/*
 * Runs the registry key classes against MemoryRegistry, so no Windows registry is needed. RegKey
 * objects opened on the same MemoryRegistry see each other's changes, which lets a test write
 * through one key and check through another. The fixture cases keep the content in memory, while
 * the RegistryFile cases back it with a file and check that separate instances, and the default
 * registry of the process, share it through that file.
 */
#include "lexivore/platforms/win32/registry.h"

#include <stdlib.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "lexivore/platforms/win32/registry_memory.h"
#include "support/test_env.h"

namespace lexivore::platforms::win32 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Googletest builds a new fixture for each test, so each starts with an empty registry. The keys
// handed out point to the registry member and must not outlive the fixture.
class Registry : public ::testing::Test {
protected:
    RegKey key(std::string_view path, bool ensure_created = true, bool writable = true) {
        return RegKey(RegRoots::CurrentUser, path, writable, ensure_created, &registry);
    }
    // Opens with ensure_created off, so that asking about a key does not create it; a missing key
    // arrives as an exception and is turned into false.
    bool probe(std::string_view path) {
        try {
            return key(path, false, false).exists();
        } catch (const RegistryNotFoundError&) {
            return false;
        }
    }
    MemoryRegistry registry;
};

TEST_F(Registry, MissingKeyRaisesAndCreatesNothing) {
    try {
        key("Software\\Missing\\Deep", false);
        FAIL() << "no error";
    } catch (const RegistryNotFoundError& e) {
        EXPECT_NE(std::string(e.what()).find("HKEY_CURRENT_USER\\Software\\Missing\\Deep"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(probe("Software"));
    // An empty path opens the root itself. No subkeys there means that the failed open left no
    // intermediate level such as Software behind.
    EXPECT_EQ(key("", false).num_subkeys(), 0u);
}

TEST_F(Registry, KeysAreCaseInsensitiveAndKeepTheirFirstName) {
    key("Software\\Lexivore\\Settings");
    auto again = key("SOFTWARE\\lexivore", false);
    EXPECT_EQ(again.num_subkeys(), 1u);
    // The path joins two spellings: the part used to open the key stays as the caller wrote it
    // (software), while the listed child has the name stored at its creation (Lexivore).
    EXPECT_EQ(key("software", false).iter_subkeys().at(0).path(), "software\\Lexivore");
    // Backslashes at either end of a relative path are dropped, so no empty component gets into
    // the joined path.
    auto child = RegKey(again, "\\settings\\", true, false);
    EXPECT_EQ(child.path(), "SOFTWARE\\lexivore\\settings");
    EXPECT_EQ(child.full_path(), "HKEY_CURRENT_USER\\SOFTWARE\\lexivore\\settings");
}

TEST_F(Registry, ValuesOfEveryType) {
    auto k = key("Software\\Lexivore");
    const struct {
        std::string name;
        RegData data;
        RegValueType type;
    } cases[] = {
        {"", std::string("default text"), RegValueType::STRING},
        {"Count", std::uint32_t{42}, RegValueType::INTEGER},
        {"Blob", Bytes{0, 1, 255}, RegValueType::BYTES},
        {"Where", std::string("%APPDATA%\\x"), RegValueType::REG_EXPAND_SZ},
        {"Marker", std::monostate{}, RegValueType::NONE},
    };
    // Writing the whole table before reading any of it back would show one value overwriting
    // another, including the default value with the empty name.
    for (const auto& c : cases) k.set_value(c.name, c.data, c.type);
    for (const auto& c : cases) EXPECT_EQ(k.get_value(c.name), c.data) << c.name;
    EXPECT_EQ(k.num_values(), std::size(cases));

    k.set_value("COUNT", std::uint32_t{7}, RegValueType::INTEGER);  // same value, other case
    EXPECT_EQ(k.get_value("count"), RegData(std::uint32_t{7}));
    // COUNT replaced 42 with 7 under the existing entry, so there are still five values, and the
    // second one keeps its place and its first spelling, Count.
    const auto listed = k.iter_values();
    ASSERT_EQ(listed.size(), std::size(cases));
    EXPECT_EQ(listed[1].first, "Count");

    k.delete_value("Blob");
    EXPECT_THROW(k.get_value("Blob"), RegistryNotFoundError);
    EXPECT_THROW(k.delete_value("Blob"), RegistryNotFoundError);
    // The data must fit the declared type: an integer stored as STRING is refused instead of being
    // converted.
    EXPECT_THROW(k.set_value("Bad", std::uint32_t{1}, RegValueType::STRING), ValueError);
}

TEST_F(Registry, ReadOnlyKeyRefusesWrites) {
    key("Software\\Lexivore").set_value("a", std::string("b"));
    auto reader = key("Software\\Lexivore", false, false);
    EXPECT_EQ(reader.get_value("a"), RegData(std::string("b")));
    EXPECT_THROW(reader.set_value("a", std::string("c")), OSError);
    EXPECT_THROW(reader.delete_value("a"), OSError);
    // Creating a subkey is not refused on a read-only key, but the new key takes over the lack of
    // write access.
    EXPECT_FALSE(reader.create_subkey("child").writable());
}

TEST_F(Registry, IsSubkeyComparesWholeComponents) {
    auto parent = key("Software\\Classes\\lexivore.reader.1");
    // The second row is why a plain prefix test is not enough: lexivore.reader.10 starts with the
    // same characters as lexivore.reader.1 but is a sibling. A key is not below itself, and the
    // same path under another root does not count.
    const struct {
        RegRoots root;
        std::string_view path;
        bool below;
    } cases[] = {
        {RegRoots::CurrentUser, "software\\CLASSES\\Lexivore.Reader.1\\shell\\open", true},
        {RegRoots::CurrentUser, "Software\\Classes\\lexivore.reader.10", false},
        {RegRoots::CurrentUser, "Software\\Classes\\lexivore.reader.1", false},
        {RegRoots::CurrentUser, "Software\\Classes", false},
        {RegRoots::LocalMachine, "Software\\Classes\\lexivore.reader.1\\shell", false},
    };
    for (const auto& c : cases) {
        RegKey other(c.root, c.path, true, true, &registry);
        EXPECT_EQ(parent.is_subkey(other), c.below) << c.path;
    }
    // For this key, opened by root and full path, the parent has the empty path, not
    // Software\Classes. The root still counts the key as below it.
    EXPECT_TRUE(parent.get_parent_key().is_subkey(parent));
    EXPECT_EQ(parent.get_parent_key().path(), "");
}

TEST_F(Registry, DeleteKeyTreeRemovesEveryLevelAndNoSibling) {
    // The four children a to d guard against deleting while counting an index up: that would
    // remove a, find c at index 1 and stop, leaving b and d, which are probed below.
    // Software\Apple shares the letters of Software\App but is a sibling and must stay.
    for (auto path : {"Software\\App\\a\\x", "Software\\App\\a\\y", "Software\\App\\b",
                      "Software\\App\\c", "Software\\App\\d", "Software\\Apple"}) {
        key(path).set_value("v", std::string(path));
    }
    auto app = key("Software\\App", false);
    app.delete_key_tree();
    for (auto path : {"Software\\App", "Software\\App\\a", "Software\\App\\a\\x",
                      "Software\\App\\a\\y", "Software\\App\\b", "Software\\App\\d"}) {
        EXPECT_FALSE(probe(path)) << path;
    }
    EXPECT_TRUE(probe("Software\\Apple"));
}

TEST_F(Registry, DeleteSubkeyByNameAndItsErrors) {
    auto software = key("Software");
    // Gone gets a child of its own, so the deletion by name has to take a whole subtree and not
    // just an empty key.
    software.create_subkey("Gone").create_subkey("Deeper");
    software.delete_subkey("gone");
    EXPECT_FALSE(probe("Software\\Gone"));
    try {
        software.delete_subkey("Gone");
        FAIL() << "no error";
    } catch (const RegistryNotFoundError& e) {
        EXPECT_STREQ(e.what(), "Subkey Gone not found.");
    }
    auto elsewhere = key("Other");
    // A key passed as an object must lie below the one it is deleted from. Another branch fails
    // this, and so does the key itself.
    EXPECT_THROW(software.delete_subkey(elsewhere), ValueError);
    EXPECT_THROW(software.delete_subkey(software), ValueError);
}

TEST_F(Registry, DeleteReportsTheKeysThatRemain) {
    for (auto path : {"Software\\App\\a\\locked", "Software\\App\\a\\free", "Software\\App\\b"}) {
        key(path);
    }
    registry.set_delete_denied(RegRoots::CurrentUser, "Software\\App\\a\\locked", true);
    try {
        key("Software", false).delete_subkey("App");
        FAIL() << "no error";
    } catch (const RegistryDeleteError& e) {
        // The list runs from the deepest key up: locked refuses deletion, so a still has a child
        // and stays, and so does App. The refusal does not stop the rest, as free and b are gone
        // afterwards.
        EXPECT_EQ(e.remaining_keys(),
                  (std::vector<std::string>{"HKEY_CURRENT_USER\\Software\\App\\a\\locked",
                                            "HKEY_CURRENT_USER\\Software\\App\\a",
                                            "HKEY_CURRENT_USER\\Software\\App"}));
    }
    EXPECT_FALSE(probe("Software\\App\\a\\free"));
    EXPECT_FALSE(probe("Software\\App\\b"));
    EXPECT_TRUE(probe("Software\\App\\a\\locked"));
}

TEST_F(Registry, LocalSoftwareIsThePerUserClassesBranch) {
    LocalSoftware classes("lexivore.reader.1", true, &registry);
    EXPECT_EQ(classes.full_path(), "HKEY_CURRENT_USER\\SOFTWARE\\Classes\\lexivore.reader.1");
    EXPECT_TRUE(classes.writable());
    classes.set_value("", std::string("Lexivore document"));
    EXPECT_EQ(key("software\\classes\\LEXIVORE.READER.1", false).get_value(""),
              RegData(std::string("Lexivore document")));
    // With the second argument false, a missing class is reported and not created.
    EXPECT_THROW(LocalSoftware("missing", false, &registry), RegistryNotFoundError);
}

TEST(RegistryFile, KeepsTheHivesBetweenInstances) {
    const auto file = testing::make_temp_dir("registry") / "registry.json";
    MemoryRegistry first(file);
    MemoryRegistry second(file);
    {
        RegKey k(RegRoots::LocalMachine, "Software\\Lexivore", true, true, &first);
        k.set_value("", std::string("default"));
        k.set_value("Count", std::uint32_t{3}, RegValueType::INTEGER);
        k.set_value("Blob", Bytes{9, 8}, RegValueType::BYTES);
        k.set_value("Nothing", std::monostate{}, RegValueType::NONE);
        k.create_subkey("Child");
    }
    // The second instance existed before the writes and still sees them.
    RegKey seen(RegRoots::LocalMachine, "software\\lexivore", false, false, &second);
    EXPECT_EQ(seen.get_value(""), RegData(std::string("default")));
    EXPECT_EQ(seen.get_value("count"), RegData(std::uint32_t{3}));
    EXPECT_EQ(seen.get_value("Blob"), RegData(Bytes{9, 8}));
    EXPECT_EQ(seen.get_value("Nothing"), RegData(std::monostate{}));
    EXPECT_EQ(seen.iter_subkeys().at(0).path(), "software\\lexivore\\Child");

    // Deleting through the second instance must reach the file as well, since the third one is
    // created afterwards and has nothing else to learn it from.
    RegKey(RegRoots::LocalMachine, "Software\\Lexivore\\Child", true, false, &second)
        .delete_key_tree();
    MemoryRegistry third(file);
    EXPECT_EQ(RegKey(RegRoots::LocalMachine, "Software\\Lexivore", false, false, &third)
                  .num_subkeys(),
              0u);

    testing::write_file(file, "{ not json");
    // The third instance has already read the file successfully, so the error shows that opening a
    // key reads it again instead of relying on what was loaded before.
    EXPECT_THROW(RegKey(RegRoots::LocalMachine, "Software", false, false, &third), OSError);
}

TEST(RegistryFile, DefaultRegistryUsesTheTestFile) {
    // The default registry is made once per process: a repeated run finds the file set.
    if (!std::getenv("LEXIVORE_TEST_REGISTRY_FILE")) {
        // The variable has to be set before the first key opened without a registry argument,
        // because that is when the default registry picks its file.
        const auto file = testing::make_temp_dir("registry") / "default.json";
        ::setenv("LEXIVORE_TEST_REGISTRY_FILE", file.c_str(), 1);
    }
    // The counter outlives one run of the test, so a repeated run writes 2 where the first wrote 1
    // and cannot pass on a value left in the file.
    static std::uint32_t run = 0;
    RegKey(RegRoots::CurrentUser, "Software\\Lexivore", true, true)
        .set_value("run", ++run, RegValueType::INTEGER);
    MemoryRegistry reader(std::getenv("LEXIVORE_TEST_REGISTRY_FILE"));
    EXPECT_EQ(RegKey(RegRoots::CurrentUser, "Software\\Lexivore", false, false, &reader)
                  .get_value("run"),
              RegData(run));
}

}  // namespace
}  // namespace lexivore::platforms::win32
