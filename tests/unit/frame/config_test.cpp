/*
 * Checks the configuration by building a ConfigProvider on a real ini file and comparing typed
 * values, the rewritten file and its .bak copy. Construction already reads, validates and writes,
 * so many tests prepare the file first and look at it right after. The codec tests check
 * separately that encoded text and lists decode to what went in. The configuration set through
 * set_conf() is shared by the whole process, so tests that set it put it back to null before they
 * end.
 */
#include "lexivore/config/config_provider.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <clocale>
#include <random>
#include <thread>

#include "lexivore/config/ini_codec.h"
#include "lexivore/utils/text.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::config {
namespace {

namespace fs = std::filesystem;
using lexivore::testing::LogCapture;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::write_file;
using List = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so the folder and path are set up again each
// time. dir must stay declared before file, which is built from it.
class ConfigTest : public ::testing::Test {
protected:
    fs::path dir = make_temp_dir("config");
    fs::path file = dir / "lexivore.ini";

    // Names in the folder other than the configuration and its backup. A temporary file left
    // behind by a failed save would show up here.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const auto name = e.path().filename().string();
            if (name != "lexivore.ini" && name != "lexivore.ini.bak") names.push_back(name);
        }
        return names;
    }
};

// Stands for a section that a service adds to the base settings. start_reading_from accepts 0 and
// 1, which makes 2 a bad value in the tests below.
const ConfigSpec& reading_spec() {
    static const ConfigSpec spec = ConfigSpec::parse(
        "[reading]\nspeak_page_number = boolean(default=False)\n"
        "start_reading_from = integer(default=0, min=0, max=1)\n");
    return spec;
}

TEST_F(ConfigTest, FirstRunWritesEveryBaseDefault) {
    ConfigProvider provider(file);
    const std::string text = read_file(file);
    // Pieces that span several lines also fix the order of the keys, not just their values. An
    // empty list is written as a lone comma, which tells it apart from an empty text.
    for (const char* line :
         {"[general]\nlanguage = default\nannounce_ui_messages = True\n",
          "last_update_check = 0.0\n", "[history]\nrecent_terms = ,\nlast_folder =\nset_file_assoc = 0\n",
          "font_point_size = 12\n", "text_view_margins = 10\n", "text_wrap = False\n",
          "\n[advanced]\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- in ---\n" << text;
    }
    std::size_t keys = 0;
    // The total catches a base key that was added or dropped without touching the pieces above, so
    // it must change together with the base settings.
    for (const auto& s : provider.section_names()) keys += provider.keys(s).size();
    EXPECT_EQ(keys, 23u);
    EXPECT_EQ(provider.get<std::string>("general", "language"), "default");
    EXPECT_EQ(provider["appearance"]["text_view_margins"].as<int>(), 10);
    EXPECT_EQ(provider.get<List>("history", "recent_terms"), List{});

    // Reading it back changes nothing.
    ConfigProvider again(file);
    EXPECT_EQ(read_file(file), text);
}

TEST_F(ConfigTest, OneBadValueResetsEveryKnownKeyAndKeepsUnknownOnes) {
    // Everything here is valid, and the known keys differ from their defaults, so a reset is
    // visible. It also holds what must survive one: a key before the first section, an unknown key
    // and an unknown section.
    const std::string good =
        "top_level = kept\n"
        "[general]\nlanguage = fr\nplay_pagination_sound = off\nold_key = \"a, b\" , c  # note\n"
        "[reading]\nspeak_page_number = yes\n"
        "[mystery]\nx = 1\n";
    // One fault per round: margins just past either end of the range (100 itself is accepted in a
    // later test), a word for a number, an integer too large for 64 bits, a fraction for an
    // integer, a decimal comma, an empty list item, and two texts where one is expected.
    const std::vector<std::pair<const char*, const char*>> bad_values = {
        {"appearance", "text_view_margins = 101"},
        {"appearance", "text_view_margins = -1"},
        {"appearance", "text_view_margins = ten"},
        {"appearance", "font_point_size = 99999999999999999999"},
        {"general", "announce_ui_messages = maybe"},
        {"history", "set_file_assoc = 1.5"},
        {"general", "last_update_check = 1,5"},
        {"history", "recent_terms = a,,b"},
        {"appearance", "font_facename = \"Sans\", \"Serif\""},
        {"reading", "start_reading_from = 2"},
    };
    for (const auto& [section, line] : bad_values) {
        SCOPED_TRACE(line);
        // Sections may not repeat, so the bad line joins its section when the file has it.
        std::string text = good;
        const std::string header = std::string("[") + section + "]\n";
        // With general the line lands right under the existing header. With appearance there is no
        // such header, so a new section goes at the end.
        if (const auto at = text.find(header); at != std::string::npos) {
            text.insert(at + header.size(), std::string(line) + "\n");
        } else {
            text += header + line + "\n";
        }
        write_file(file, text);
        LogCapture log("config");
        // Works on its own copy, so merging the reading section does not touch the base settings
        // of other tests.
        auto spec = base_spec();
        spec.merge(reading_spec());
        ConfigProvider provider(file, ConfigAccess::ReadWrite, spec);

        EXPECT_TRUE(log.contains("Failed to validate config."));
        // "fr" was valid in the file, yet one bad value elsewhere resets it too. The next lines
        // show the same for "off" and "yes".
        EXPECT_EQ(provider.get<std::string>("general", "language"), "default");
        EXPECT_TRUE(provider.get<bool>("general", "play_pagination_sound"));
        EXPECT_FALSE(provider.get<bool>("reading", "speak_page_number"));
        EXPECT_EQ(provider.get<int>("appearance", "text_view_margins"), 10);
        const std::string written = read_file(file);
        EXPECT_NE(written.find("top_level = kept\n"), std::string::npos);
        // The unknown value keeps its quotes and odd spacing, but the trailing comment is dropped
        // when the file is rewritten.
        EXPECT_NE(written.find("old_key = \"a, b\" , c\n"), std::string::npos);
        EXPECT_NE(written.find("[mystery]\nx = 1\n"), std::string::npos);
        EXPECT_NE(written.find("language = default\n"), std::string::npos);
        // The backup holds the file as it was before the reset, byte for byte, so the user's own
        // values can be recovered.
        EXPECT_EQ(read_file(fs::path(file.string() + ".bak")), text);
        // Unknown values read as their text.
        EXPECT_EQ(provider.get<std::string>("mystery", "x"), "1");
        EXPECT_EQ(provider.get<std::string>("general", "old_key"), "\"a, b\" , c");
    }
}

TEST_F(ConfigTest, GoodValuesOfEveryTypeAreRead) {
    // One file mixes what must be tolerated: a byte-order mark, both kinds of line ending, single
    // quotes, upper-case NO, an exponent, a plus sign, a one-item list with its trailing comma and
    // a comment after a value.
    write_file(file,
               "\xEF\xBB\xBF[general]\r\nlanguage = 'pt_BR'\r\nannounce_ui_messages = NO\r\n"
               "last_update_check = 1.7e9\r\n"
               // A second file's byte-order mark, where two files were joined.
               "\xEF\xBB\xBF[history]\nrecent_terms = one,\nset_file_assoc = -1\nlast_folder = /home/me # c\n"
               "[appearance]\ntext_view_margins = +100\n");
    ConfigProvider provider(file);
    EXPECT_EQ(provider.get<std::string>("general", "language"), "pt_BR");
    EXPECT_FALSE(provider.get<bool>("general", "announce_ui_messages"));
    EXPECT_EQ(provider.get<double>("general", "last_update_check"), 1.7e9);
    EXPECT_EQ(provider.get<List>("history", "recent_terms"), List{"one"});
    EXPECT_EQ(provider.get<int>("history", "set_file_assoc"), -1);
    EXPECT_EQ(provider.get<std::string>("history", "last_folder"), "/home/me");
    EXPECT_EQ(provider.get<int>("appearance", "text_view_margins"), 100);
    // Missing keys were added without a reset.
    EXPECT_TRUE(provider.get<bool>("appearance", "apply_text_styles"));
    // Filling in missing keys is not a failure, so no backup is made.
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
}

TEST_F(ConfigTest, UnparsableFileIsKeptAsBackupAndRecreated) {
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string noise(300, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    // The \xE7 literal is split because the hex escape would otherwise swallow the "a" after it.
    // The last case passes its length of 25 since it contains a NUL, at which a plain C string
    // would end.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"random bytes", noise},
        {"truncated", "[general]\nlanguage = fr\n[appear"},
        {"not a key line", "this is not ini\n"},
        {"duplicate key", "[general]\nlanguage = fr\nlanguage = de\n"},
        {"duplicate section", "[general]\nlanguage = fr\n[general]\n"},
        {"not UTF-8", "[general]\nlanguage = fran\xE7" "ais\n"},
        {"unterminated quote", "[history]\nlast_folder = \"/home\n"},
        {"control character", std::string("[general]\nlanguage = f\0r\n", 25)},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        write_file(file, bytes);
        LogCapture log("config");
        ConfigProvider provider(file);
        EXPECT_TRUE(log.contains("Failed to initialize config"));
        EXPECT_EQ(provider.get<std::string>("general", "language"), "default");
        // All rounds use the same path, so this also shows that the backup of the round before is
        // replaced.
        EXPECT_EQ(read_file(fs::path(file.string() + ".bak")), bytes);
        EXPECT_NE(read_file(file).find("[appearance]"), std::string::npos);
    }
}

TEST(IniCodec, ListForms) {
    // A trailing comma marks a list of one. Double quotes are used when an item has a comma, a
    // hash or outer spaces, and single quotes when the item itself contains double ones.
    const std::vector<std::pair<List, std::string>> cases = {
        {{}, ","},
        {{"one"}, "one,"},
        {{"a", "b"}, "a, b"},
        {{"a, b"}, "\"a, b\","},
        {{""}, "\"\","},
        {{"it's", "say \"hi\""}, "\"it's\", 'say \"hi\"'"},
        {{"#1", " x "}, "\"#1\", \" x \""},
    };
    for (const auto& [items, text] : cases) {
        EXPECT_EQ(encode_list(items), text);
        EXPECT_EQ(decode_list(text), items) << text;
    }
    // Reading is more lenient than writing: the space after a comma may be missing, and a lone
    // word counts as a list of one. An unquoted empty item between commas is refused with nullopt.
    EXPECT_EQ(decode_list("a,b"), (List{"a", "b"}));
    EXPECT_EQ(decode_list(""), List{});
    EXPECT_EQ(decode_list("single"), List{"single"});
    EXPECT_EQ(decode_list("a, , b"), std::nullopt);
    EXPECT_EQ(encode_text("plain words"), "plain words");
    // Backslashes alone do not cause quoting, so Windows paths stay readable in the file.
    EXPECT_EQ(encode_text("C:\\Users\\me"), "C:\\Users\\me");
    // A newline forces the quoted form, and within it the newline becomes \n, the backslash is
    // doubled and the double quote is escaped. The single quote can stay as it is.
    EXPECT_EQ(encode_text("a\nb\\\"'"), "\"a\\nb\\\\\\\"'\"");
}

TEST(IniCodec, EveryTextRoundTrips) {
    std::mt19937 rng(42);
    // Favours characters that matter to the format, along with broken and whole pieces of UTF-8
    // and a NUL, since purely random bytes would seldom combine them.
    const std::string alphabet = std::string("ab ,#\"'\\=\n\r\t\x7f\xc3\xa9\xe2\x82\xac\x80\xff[]x", 24) +
                                 std::string(1, '\0');
    const auto random_text = [&] {
        std::string s(rng() % 12, ' ');
        // About one character in four is a random byte and the rest come from the alphabet.
        // Lengths run from 0 to 11, so empty texts occur too.
        for (auto& c : s) c = (rng() % 4 == 0) ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int i = 0; i < 3000; ++i) {
        const std::string s = random_text();
        const std::string encoded = encode_text(s);
        ASSERT_EQ(decode_text(encoded), s) << encoded;
        // Even invalid input must be encoded as valid UTF-8, because a file that is not UTF-8 is
        // treated as unparsable. A raw newline would split the value over two lines.
        ASSERT_TRUE(utils::is_valid_utf8(encoded)) << encoded;
        ASSERT_EQ(encoded.find('\n'), std::string::npos);
        List items(rng() % 4);
        for (auto& item : items) item = random_text();
        ASSERT_EQ(decode_list(encode_list(items)), items) << encode_list(items);
    }
}

TEST_F(ConfigTest, UserTextSurvivesTheFile) {
    // Covers outer spaces, both kinds of quote, a line break, an empty item, a comma and hash, and
    // bytes that are not UTF-8.
    const List terms = {"  both \"quote\" 'kinds'  ", "line\nbreak", "", "comma, hash #", "\xff\xfe"};
    {
        ConfigProvider provider(file);
        provider["history"]["recent_terms"] = terms;
        provider["history"]["last_folder"] = "\tC:\\odd \"path\"\r\n";
        provider.save();
    }
    ConfigProvider provider(file);
    EXPECT_EQ(provider.get<List>("history", "recent_terms"), terms);
    EXPECT_EQ(provider.get<std::string>("history", "last_folder"), "\tC:\\odd \"path\"\r\n");
    EXPECT_FALSE(fs::exists(file.string() + ".bak"));
}

TEST_F(ConfigTest, SaveIsAtomicWhenTheDiskIsFull) {
    ConfigProvider provider(file);
    const std::string before = read_file(file);
    provider["history"]["recent_terms"] = List(200, "a long search term");

    // A file size limit plays the part of a full disk. The new list needs about 4000 bytes (200
    // terms of 18 characters plus separators) while the limit leaves 10 more than the old file, so
    // the write fails part way.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going past the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
    // the write returns an error instead.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = before.size() + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(provider.save(), OSError);
    // The limit holds for the whole process, so it is lifted before the checks. Just the soft
    // limit was lowered, which is why it can be raised again.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, previous);

    // The old file must be whole and no partly written file may remain beside it.
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(leftovers().empty());
    // The failed save did not lose the assigned terms, so the same provider can save them now.
    provider.save();
    EXPECT_NE(read_file(file), before);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ConfigTest, UnwritableFolderRunsOnDefaults) {
    // A regular file in place of the folder makes the path impossible to create, even for root,
    // which folder permissions would not stop.
    write_file(dir / "blocker", "a file, not a folder");
    const fs::path inside = dir / "blocker" / "lexivore.ini";
    LogCapture log("config");
    ConfigProvider provider(inside);
    EXPECT_TRUE(log.contains("Could not write the configuration"));
    EXPECT_EQ(provider.get<std::string>("general", "language"), "default");
    provider["general"]["language"] = "fr";
    // A failed write is just logged during construction, so the program can start, but an explicit
    // save() on the provider throws.
    EXPECT_THROW(provider.save(), OSError);

    auto shared = std::make_shared<ConfigProvider>(inside);
    set_conf(shared);
    // The process-wide save() turns that error into false.
    EXPECT_FALSE(save());
    set_conf(nullptr);
}

TEST_F(ConfigTest, ReadOnlyProcessNeverWrites) {
    // One text has a value out of range and the other cannot be parsed. With write access both
    // would be backed up and rewritten.
    for (const char* text : {"[appearance]\ntext_view_margins = 500\n", "garbage\n"}) {
        write_file(file, text);
        ConfigProvider provider(file, ConfigAccess::ReadOnly);
        EXPECT_EQ(provider.get<int>("appearance", "text_view_margins"), 10);
        provider["general"]["language"] = "fr";
        // Does nothing and does not throw, so callers need not know which access the process has.
        provider.save();
        EXPECT_EQ(read_file(file), text);
        EXPECT_FALSE(fs::exists(file.string() + ".bak"));
    }
    fs::remove(file);
    ConfigProvider provider(file, ConfigAccess::ReadOnly);
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(ConfigTest, FloatSettingIgnoresTheUsersDecimalComma) {
    // This locale writes a comma as the decimal sign, so number formatting that follows the locale
    // would store 1700000000,25, which the reader rejects.
    const char* french = std::setlocale(LC_ALL, "fr_FR.UTF-8");
    if (french == nullptr) GTEST_SKIP() << "fr_FR.UTF-8 is not installed";
    {
        ConfigProvider provider(file);
        provider["general"]["last_update_check"] = 1700000000.25;
        provider.save();
    }
    // Built while the French locale is still active, so parsing is tested under it as well. The
    // fraction .25 is exact in binary, so comparing for equality is fine.
    ConfigProvider provider(file);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(provider.get<double>("general", "last_update_check"), 1700000000.25);
    EXPECT_NE(read_file(file).find("last_update_check = 1700000000.25\n"), std::string::npos);
}

TEST_F(ConfigTest, ServiceSectionsMergeAndRemovedKeysStay) {
    write_file(file, "[reading]\nretired_key = 3\nspeak_page_number = True\n");
    ConfigProvider provider(file);
    EXPECT_EQ(provider.get<std::string>("reading", "speak_page_number"), "True");  // not known yet
    provider.merge_spec(reading_spec());
    // Checks the text already read against the newly merged rules: "True" becomes a bool, the
    // missing start_reading_from gets its default 0, and retired_key stays as unknown text.
    provider.validate_and_write();
    EXPECT_TRUE(provider.get<bool>("reading", "speak_page_number"));
    EXPECT_EQ(provider.get<int>("reading", "start_reading_from"), 0);
    EXPECT_NE(read_file(file).find("retired_key = 3\n"), std::string::npos);

    // A merged section replaces the one of the same name.
    provider.merge_spec(ConfigSpec::parse("[reading]\nother = string(default=\"x\")\n"));
    // The whole section is exchanged, not combined key by key, so speak_page_number is no longer
    // known.
    EXPECT_EQ(provider.spec().find("reading", "speak_page_number"), nullptr);
}

TEST_F(ConfigTest, AssignmentsAreTypedAndLimited) {
    ConfigProvider provider(file);
    EXPECT_THROW(provider["appearance"]["text_view_margins"] = 101, ValueError);
    EXPECT_THROW(provider["general"]["language"] = true, ValueError);
    // A key containing "=" could not be read back from its line, so it is refused when it is set.
    EXPECT_THROW(provider.set("general", "bad=key", Value(true)), ValueError);
    provider["general"]["last_update_check"] = 5;  // an integer is a fine float
    EXPECT_EQ(provider.get<double>("general", "last_update_check"), 5.0);
    // Two different failures: a value of another type is a ValueError, a key that does not exist
    // is a KeyError.
    EXPECT_THROW(provider.get<bool>("general", "language"), ValueError);
    EXPECT_THROW(provider.get("general", "nothing"), KeyError);

    provider["general"]["language"] = "fr";
    provider["extra"]["free"] = "anything";
    // Resets the known keys and leaves the unknown one alone.
    provider.restore_defaults();
    EXPECT_EQ(provider.get<std::string>("general", "language"), "default");
    EXPECT_EQ(provider.get<std::string>("extra", "free"), "anything");
}

TEST_F(ConfigTest, ValuesAssignedButNotSavedAreLostOnRevalidation) {
    ConfigProvider provider(file);
    provider["general"]["language"] = "fr";
    // Validation starts again from the file, which still says "default", so "fr" is gone. Call
    // save() first to keep an assignment.
    provider.validate_and_write();
    EXPECT_EQ(provider.get<std::string>("general", "language"), "default");
}

TEST(ConfigModule, SaveWithoutConfigurationDoesNothing) {
    set_conf(nullptr);
    // Having nothing to save counts as success, not as a failure.
    EXPECT_TRUE(save());
    auto provider = setup_config();
    EXPECT_EQ(conf(), provider);
    EXPECT_EQ(provider->config_file().filename(), "lexivore.ini");
    provider->set("general", "language", Value(std::string("ar")));
    EXPECT_TRUE(save());
    EXPECT_EQ(setup_config()->get<std::string>("general", "language"), "ar");
    set_conf(nullptr);
}

TEST_F(ConfigTest, GetOrFallsBackOnlyWhenTheValueCannotBeRead) {
    write_file(file,
               "[general]\nannounce_ui_messages = False\n[appearance]\nfont_point_size = 20\n"
               "[extra]\nflag = yes\n");
    auto provider = std::make_shared<ConfigProvider>(file);
    const ConfigProvider& p = *provider;
    // A stored value wins over the fallback, even when it equals the type's zero.
    EXPECT_FALSE(get_or(p, "general", "announce_ui_messages", true));
    // The same setting is read as int64_t and as int; both must give 20 and not the fallback.
    EXPECT_EQ(get_or<std::int64_t>(p, "appearance", "font_point_size", 12), 20);
    EXPECT_EQ(get_or(p, "appearance", "font_point_size", 12), 20);
    EXPECT_EQ(get_or<std::string>(p, "extra", "flag", "no"), "yes");
    // Missing keys and sections, and values of another type (unknown keys hold text).
    EXPECT_TRUE(get_or(p, "general", "no_such_key", true));
    EXPECT_EQ(get_or<std::string>(p, "no_such_section", "key", "fallback"), "fallback");
    // The stored "yes" is text because the key is unknown. It is not converted to a bool, so the
    // fallback false comes back.
    EXPECT_FALSE(get_or(p, "extra", "flag", false));
    EXPECT_EQ(get_or<std::string>(p, "appearance", "font_point_size", "x"), "x");
    EXPECT_EQ(get_or(p, "general", "announce_ui_messages", List{"a"}), List{"a"});

    // Without a process configuration every setting is its fallback.
    set_conf(nullptr);
    EXPECT_TRUE(get_or("general", "announce_ui_messages", true));
    set_conf(provider);
    EXPECT_FALSE(get_or("general", "announce_ui_messages", true));
    set_conf(nullptr);
}

TEST(ConfigSpec, MalformedSpecsAreRejected) {
    // In order: a key outside a section, an unknown type, a default of 5 above its maximum of 2, a
    // limit on a boolean, a plain text as the default of a list, and a missing closing bracket.
    for (const char* text : {"key = string()\n", "[s]\nk = text(default=1)\n",
                             "[s]\nk = integer(default=5, max=2)\n", "[s]\nk = boolean(min=1)\n",
                             "[s]\nk = list(default=\"a\")\n", "[s]\nk = string(default=\"a\"\n"}) {
        EXPECT_THROW(ConfigSpec::parse(text), ValueError) << text;
    }
    // Both quote styles work inside a default list, and the comma within quotes does not split "b,
    // c".
    const auto spec = ConfigSpec::parse("[s]\nk = list(default=list(\"a\", 'b, c'))\n");
    EXPECT_EQ(std::get<List>(spec.find("s", "k")->default_value), (List{"a", "b, c"}));
}

TEST_F(ConfigTest, ReadersAndWritersOnManyThreads) {
    ConfigProvider provider(file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Values run from 0 to 3199 and differ for every thread and step, so a mix-up
                // cannot pass as equal.
                provider["appearance"]["font_point_size"] = t * 1000 + i;
                (void)provider.get<int>("appearance", "font_point_size");
                if (i % 50 == 0) provider.save();
            }
        });
    }
    for (auto& t : threads) t.join();
    provider.save();
    ConfigProvider reread(file);
    // Which thread wrote last is left to chance, so file and memory are compared with each other
    // and not with a fixed number.
    EXPECT_EQ(reread.get<int>("appearance", "font_point_size"),
              provider.get<int>("appearance", "font_point_size"));
}

}  // namespace
}  // namespace lexivore::config
