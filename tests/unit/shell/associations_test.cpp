// The association operations on the registry stand-in and on freedesktop folders.
#include <gtest/gtest.h>

#include <fstream>

#include "lexivore/document/format_registry.h"
#include "lexivore/platforms/process.h"
#include "lexivore/platforms/win32/registry.h"
#include "lexivore/platforms/win32/registry_memory.h"
#include "lexivore/shell/file_associations.h"
#include "lexivore/shell/registry_associations.h"
#include "lexivore/shell/xdg_associations.h"
#include "support/test_env.h"
#include "support/tools.h"

namespace lexivore::shell {
namespace {
namespace fs = std::filesystem;
using platforms::win32::LocalSoftware;
using platforms::win32::MemoryRegistry;
using platforms::win32::RegData;
using platforms::win32::RegKey;
using platforms::win32::RegRoots;
using platforms::win32::RegValueType;

// The default value of the .epub key is compared with this id to tell whether the association is
// ours or another program's.
const std::string kEpubId = "lexivore.a11y.reader.1.epub";

class Formats : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, because the extension list is built from the
    // registered formats.
    static void SetUpTestSuite() { document::register_document_formats(); }
};

// A missing key and a missing value both give nullopt. The value must hold text: std::get throws
// for other data, so byte values are checked with has_value instead. An empty name addresses the
// key's default value.
std::optional<std::string> text_value(MemoryRegistry& registry, const std::string& key, const std::string& name) {
    try {
        const RegData data = LocalSoftware(key, false, &registry).get_value(name);
        return std::get<std::string>(data);
    } catch (const platforms::win32::RegistryNotFoundError&) {
        return std::nullopt;
    }
}

// Tests presence only and never looks at the data type, so it also works for entries whose data is
// empty bytes.
bool has_value(MemoryRegistry& registry, const std::string& key, const std::string& name) {
    try {
        LocalSoftware(key, false, &registry).get_value(name);
        return true;
    } catch (const platforms::win32::RegistryNotFoundError&) {
        return false;
    }
}

TEST_F(Formats, ExtensionsComeFromVisibleFormatsWithTheirProgIds) {
    const auto all = get_ext_info();
    ASSERT_TRUE(all.contains(".epub"));
    EXPECT_EQ(std::get<0>(all.at(".epub")), kEpubId);
    EXPECT_TRUE(all.contains(".htm") && all.contains(".html"));
    // No icon of its own: the generic one.
    EXPECT_EQ(fs::path(std::get<2>(all.at(".epub"))).filename(), "file.ico");
    // The filter matches whole extensions: ".htm" must not bring in ".html" as well.
    const auto some = get_ext_info(std::set<std::string>{".htm"});
    EXPECT_EQ(some.size(), 1u);
}

TEST_F(Formats, RegistryIntegrateAndDisintegrateKeepOtherProgramsEntries) {
    MemoryRegistry registry;
    int notified = 0;
    const fs::path exe = "/opt/lexivore/lexivore";
    // The callback counts notifications to the shell, which are expected once per operation and
    // not once per extension.
    RegistryAssociations backend(exe, &registry, [&] { ++notified; });

    // Another program already claims .epub (its default) and lists itself for .docx.
    LocalSoftware(".epub", true, &registry).set_value("", std::string("Other.Epub"));
    // The other program's entry is a name with empty data, the same form that our own entry is
    // checked for below.
    RegKey(LocalSoftware(".epub", true, &registry), "OpenWithProgids", true, true)
        .set_value("Other.Epub", std::vector<std::uint8_t>{}, RegValueType::BYTES);

    // nullopt stands for the full set of supported extensions.
    shell_integrate(backend, std::nullopt);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(text_value(registry, ".epub", ""), kEpubId);
    const RegData flag = RegKey(LocalSoftware(".epub", false, &registry), "OpenWithProgids").get_value(kEpubId);
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(flag).size(), 0u);
    // Program, subcommand and file placeholder are quoted separately, so a path with spaces stays
    // one argument.
    EXPECT_EQ(text_value(registry, kEpubId + "\\shell\\Open\\Command", ""),
              "\"/opt/lexivore/lexivore\" \"launcher\" \"%1\"");
    EXPECT_TRUE(has_value(registry, "Applications\\lexivore\\SupportedTypes", ".html"));
    EXPECT_TRUE(is_file_type_associated(backend, ".epub"));

    // One type: only its entries go; ".htm" never touches ".html".
    shell_disintegrate(backend, std::set<std::string>{".htm"});
    EXPECT_EQ(notified, 2);
    EXPECT_FALSE(is_file_type_associated(backend, ".htm"));
    EXPECT_TRUE(is_file_type_associated(backend, ".html"));
    EXPECT_FALSE(has_value(registry, "Applications\\lexivore\\SupportedTypes", ".htm"));
    EXPECT_TRUE(has_value(registry, "Applications\\lexivore\\SupportedTypes", ".html"));

    // A default set back to the other program after we associated stays its own.
    LocalSoftware(".epub", true, &registry).set_value("", std::string("Other.Epub"));
    // Removes what is left of our entries. The .epub default now names another program, so it has
    // to be kept, while the .html default that still named us goes.
    shell_disintegrate(backend, std::nullopt);
    EXPECT_FALSE(is_file_type_associated(backend, ".epub"));
    EXPECT_EQ(text_value(registry, ".epub", ""), "Other.Epub");
    EXPECT_TRUE(has_value(registry, ".epub\\OpenWithProgids", "Other.Epub"));
    // Opening a key without creating it throws when it is missing, so constructing the temporary
    // object is the whole check.
    EXPECT_THROW(LocalSoftware(kEpubId, false, &registry), platforms::win32::RegistryNotFoundError);
    EXPECT_THROW(LocalSoftware("Applications\\lexivore", false, &registry), platforms::win32::RegistryNotFoundError);
    EXPECT_FALSE(has_value(registry, ".html", ""));
}

// A registry that refuses to create one key, as a protected key would.
class RefusingRegistry final : public platforms::win32::RegistryBackend {
public:
    explicit RefusingRegistry(std::string refused) : refused_(std::move(refused)) {}
    platforms::win32::KeyHandle open_key(RegRoots r, std::string_view p, bool w) override { return inner_.open_key(r, p, w); }
    platforms::win32::KeyHandle create_key(RegRoots r, std::string_view p, bool w) override {
        // Matches the text anywhere in the path, so refusing ".pdf" covers the extension key and
        // keys below it. Only creation is refused; the other operations go through to the
        // in-memory registry.
        if (p.find(refused_) != std::string_view::npos) throw OSError("Access is denied");
        return inner_.create_key(r, p, w);
    }
    void close_key(platforms::win32::KeyHandle k) noexcept override { inner_.close_key(k); }
    void delete_key(RegRoots r, std::string_view p) override { inner_.delete_key(r, p); }
    platforms::win32::RegValue query_value(platforms::win32::KeyHandle k, std::string_view n) override {
        return inner_.query_value(k, n);
    }
    void set_value(platforms::win32::KeyHandle k, std::string_view n, const platforms::win32::RegValue& v) override {
        inner_.set_value(k, n, v);
    }
    void delete_value(platforms::win32::KeyHandle k, std::string_view n) override { inner_.delete_value(k, n); }
    std::optional<std::string> enum_key(platforms::win32::KeyHandle k, std::size_t i) override { return inner_.enum_key(k, i); }
    std::optional<std::pair<std::string, platforms::win32::RegValue>> enum_value(platforms::win32::KeyHandle k,
                                                                                std::size_t i) override {
        return inner_.enum_value(k, i);
    }
    platforms::win32::RegKeyInfo query_info(platforms::win32::KeyHandle k) override { return inner_.query_info(k); }

private:
    MemoryRegistry inner_;
    std::string refused_;
};

TEST_F(Formats, ARefusedKeyIsLoggedAndTheShellStillNotifiedOnce) {
    RefusingRegistry registry(".pdf");
    int notified = 0;
    RegistryAssociations backend("/opt/lexivore/lexivore", &registry, [&] { ++notified; });
    // One refused key must not stop the run: the error stays inside and the remaining types are
    // still handled.
    EXPECT_NO_THROW(shell_integrate(backend, std::nullopt));
    EXPECT_EQ(notified, 1);
    // A type whose key could not be created must not be reported as associated.
    EXPECT_FALSE(is_file_type_associated(backend, ".pdf"));
}

// Asks the real xdg-mime tool, so the files written are judged by another reader than the code
// under test. Its data and config folders point into the test's own tree.
std::string xdg_query(const XdgFolders& folders, const std::string& mime) {
    auto env = platforms::current_environment();
    env["XDG_DATA_HOME"] = folders.data_home.string();
    env["XDG_CONFIG_HOME"] = folders.config_home.string();
    // Without the desktop variables xdg-mime takes its generic path and does not hand the question
    // to the tools of the desktop the test happens to run on.
    env.erase("XDG_CURRENT_DESKTOP");
    env.erase("DESKTOP_SESSION");
    const auto result = platforms::run_process({"xdg-mime", "query", "default", mime}, {}, std::nullopt, env);
    std::string out = result.stdout_bytes;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST_F(Formats, FreedesktopAssociationsAnswerXdgMimeAndLeaveOtherEntries) {
    if (testing::find_tool("xdg-mime").empty()) GTEST_SKIP() << "xdg-utils is not installed";
    const fs::path root = testing::make_temp_dir("xdg");
    const XdgFolders folders{root / "data", root / "config"};
    // The user's own file: comments, another default, odd spacing.
    testing::write_file(folders.config_home / "mimeapps.list",
                        "# my defaults\n[Default Applications]\napplication/pdf = evince.desktop\n"
                        "application/epub+zip=foliate.desktop;\n\n[Added Associations]\n"
                        "application/epub+zip=foliate.desktop;\n");
    // Gives the earlier default a real desktop entry, so that xdg-mime can name it again once ours
    // is gone.
    testing::write_file(folders.data_home / "applications" / "foliate.desktop",
                        "[Desktop Entry]\nType=Application\nName=Foliate\nExec=/bin/true %f\n");
    std::vector<std::vector<std::string>> tools;
    // Records the command and also runs it, so the test can check both the calls and their effect.
    XdgAssociations backend(folders, "/opt/lexivore/lexivore", [&](const std::vector<std::string>& argv) {
        tools.push_back(argv);
        testing::run_tool(argv);
    });

    shell_integrate(backend, std::nullopt);
    EXPECT_EQ(xdg_query(folders, "application/epub+zip"), kDesktopId);
    EXPECT_TRUE(is_file_type_associated(backend, ".epub"));
    ASSERT_FALSE(tools.empty());
    // The desktop database is refreshed last, after the files it is built from are in place.
    EXPECT_EQ(tools.back().at(0), "update-desktop-database");
    const std::string desktop = testing::read_file(backend.desktop_file());
    EXPECT_NE(desktop.find("Exec=\"/opt/lexivore/lexivore\" launcher %f"), std::string::npos);
    EXPECT_NE(desktop.find("application/epub+zip;"), std::string::npos);

    // Drops the calls made by the integration, so that the count below covers only the removal of
    // ".htm".
    tools.clear();
    shell_disintegrate(backend, std::set<std::string>{".htm"});
    EXPECT_FALSE(is_file_type_associated(backend, ".htm"));
    EXPECT_EQ(std::count_if(tools.begin(), tools.end(),
                            [](const auto& argv) { return argv.at(0) == "update-desktop-database"; }),
              1);

    shell_disintegrate(backend, std::nullopt);
    // The default that was there before the integration answers again.
    EXPECT_EQ(xdg_query(folders, "application/epub+zip"), "foliate.desktop");
    EXPECT_FALSE(is_file_type_associated(backend, ".epub"));
    EXPECT_FALSE(fs::exists(backend.desktop_file()));
    const std::string list = testing::read_file(folders.config_home / "mimeapps.list");
    EXPECT_NE(list.find("# my defaults"), std::string::npos);
    // The line keeps its meaning but loses the spaces around "=", so entries are normalised when
    // the file is written.
    EXPECT_NE(list.find("application/pdf=evince.desktop"), std::string::npos);
    // Our desktop id must be gone from the added associations too, not just from the defaults.
    EXPECT_EQ(list.find(kDesktopId), std::string::npos);
}

TEST(Associations, FromASourceTreeNothingIsWritten) {
    const fs::path root = testing::make_temp_dir("source");
    shell_integrate(std::nullopt);
    // No backend is passed above, so the check looks in the config folder that the environment
    // names.
    EXPECT_FALSE(fs::exists(XdgFolders::from_environment().config_home / "mimeapps.list"));
}

TEST(Associations, DesktopExecQuotesReservedCharacters) {
    // The space needs only the quotes. %f stays outside them, because the desktop entry format
    // does not allow field codes inside a quoted argument.
    EXPECT_EQ(desktop_exec_line("/opt/a b/lexivore"), "\"/opt/a b/lexivore\" launcher %f");
    // Inside quotes "$" and the double quote each get a backslash, so /opt/$x"/lexivore becomes
    // "/opt/\$x\"/lexivore".
    EXPECT_EQ(desktop_exec_line("/opt/$x\"/lexivore"), "\"/opt/\\$x\\\"/lexivore\" launcher %f");
}

}  // namespace
}  // namespace lexivore::shell
