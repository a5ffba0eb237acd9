#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <map>
#include <random>
#include <unordered_set>

#include <wx/init.h>

#include "lexivore/config/config_provider.h"
#include "lexivore/i18n/catalog.h"
#include "lexivore/i18n/i18n.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/i18n/locale_info_msgpack.h"
#include "lexivore/i18n/placeholders.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/i18n/wx_locale.h"
#include "lexivore/paths.h"
#include "lexivore/platforms/linux/user_languages.h"
#include "lexivore/platforms/process.h"
#include "lexivore/platforms/user_languages.h"
#include "lexivore/platforms/win32/user_languages.h"
#include "lexivore/platforms/win32/user_languages_standin.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::i18n {
namespace {

namespace fs = std::filesystem;
using lexivore::testing::LogCapture;
using lexivore::testing::make_temp_dir;
using lexivore::testing::read_file;
using lexivore::testing::write_file;

// A message of a test catalog: msgid (with its plural, if any) and the translated forms.
struct Message {
    // Acts as the lookup key; a plural, when there is one, is stored behind it but is not needed
    // to find the entry.
    std::string msgid;
    std::string plural;
    // Indexed by the result of the plural rule, so the order matters; a message without a plural
    // has one form.
    std::vector<std::string> forms;
};

// The bytes of a GNU .mo file, laid out as msgfmt lays them out.
std::string make_mo(const std::string& plural_forms, std::vector<Message> messages) {
    std::string header = "Content-Type: text/plain; charset=UTF-8\n";
    if (!plural_forms.empty()) header += "Plural-Forms: " + plural_forms + "\n";
    // The catalog header is the translation of the empty msgid, and the charset and the plural
    // rule are read from there.
    messages.insert(messages.begin(), Message{"", "", {header}});
    // The .mo format wants originals in ascending order so that readers can search by halves. The
    // empty msgid sorts first, then "Open", then "{count} page".
    std::sort(messages.begin(), messages.end(),
              [](const Message& a, const Message& b) { return a.msgid < b.msgid; });
    const auto n = static_cast<std::uint32_t>(messages.size());
    // A hash table size of 0 says there is none, so its offset just points at the end of the two
    // tables. Each table takes 8 bytes per message, a length and an offset.
    std::vector<std::uint32_t> words = {0x950412de, 0, n, 28, 28 + 8 * n, 0, 28 + 16 * n};
    std::string strings;
    const std::uint32_t base = 28 + 16 * n;
    std::vector<std::uint32_t> originals, translations;
    // Appends one length and offset pair to a table and the text to the shared string area. The
    // offset must be taken before the text is added, and the length leaves out the closing NUL
    // although that byte is written.
    const auto add = [&](std::vector<std::uint32_t>& table, const std::string& s) {
        table.push_back(static_cast<std::uint32_t>(s.size()));
        table.push_back(base + static_cast<std::uint32_t>(strings.size()));
        strings += s;
        strings += '\0';
    };
    for (const auto& m : messages) {
        // Singular and plural share one original, split by a NUL that counts in its length.
        add(originals, m.plural.empty() ? m.msgid : m.msgid + '\0' + m.plural);
        std::string with_nuls;
        // NULs go between the forms only, since add() supplies the last one. The forms "zero" and
        // "one" become zero, NUL, one, with a stored length of 8.
        for (std::size_t i = 0; i < m.forms.size(); ++i) {
            if (i) with_nuls += '\0';
            with_nuls += m.forms[i];
        }
        add(translations, with_nuls);
    }
    std::string out;
    for (auto* table : {&words, &originals, &translations}) {
        // The words go out in the byte order of the machine; a reader learns that order from the
        // magic number in the first word.
        for (std::uint32_t w : *table) out.append(reinterpret_cast<const char*>(&w), 4);
    }
    return out + strings;
}

// Uses all six forms, with two conditions on n%100, so a wrong precedence or a wrong grouping of
// the nested conditionals picks a visibly wrong form.
const char* kArabicRule =
    "nplurals=6; plural=n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : "
    "n%100>=11 ? 4 : 5;";

// The plural forms are named after their categories, so a failed lookup shows at once which index
// was chosen.
std::vector<Message> arabic_messages() {
    return {{"Open", "", {"افتح"}},
            {"{count} page", "{count} pages", {"zero", "one", "two", "few", "many", "other"}}};
}

void write_catalog(const fs::path& folder, const std::string& lang, const std::string& bytes) {
    write_file(folder / lang / "LC_MESSAGES" / "lexivore.mo", bytes);
}

// Keeps the order of entries(), which the tests check: English and "default" come last.
std::vector<std::string> keys(const AvailableLocales& available) {
    std::vector<std::string> out;
    for (const auto& [key, locale] : available.entries()) out.push_back(key);
    return out;
}

// Each test that changes the language leaves the process in English with no catalog.
class I18nTest : public ::testing::Test {
protected:
    // Every test gets a new fixture object and so an empty folder of its own.
    fs::path folder = make_temp_dir("locale");
    // Runs after a failed assertion too, so a test that stops early does not hand its catalog or
    // locale to the next one.
    void TearDown() override {
        set_locale_folder_for_testing(std::nullopt);
        install_catalog(nullptr);
        config::set_conf(nullptr);
        std::setlocale(LC_ALL, "C");
    }
    // Points the lookup at the test folder and fixes the user's language, which "default" resolves
    // to. Without it the result would depend on the settings of the machine.
    void use(std::optional<LocaleInfo> user = LocaleInfo("en_US")) {
        set_locale_folder_for_testing(folder, std::move(user));
    }
};

// The identifier only swaps separators for underscores, as "en-us" gives "en_us", while ietf_tag()
// and pylang() also correct the case and drop a script: "zh_Hans_CN" gives "zh-CN" and "zh_CN".
// The name as given is kept unchanged beside them.
TEST(LocaleInfo, IdentifierForms) {
    struct Case {
        const char* given;
        const char* identifier;
        const char* language;
        const char* ietf;
        const char* pylang;
    };
    for (const Case& c : {Case{"en-us", "en_us", "en", "en-US", "en_US"},
                          Case{"pt BR", "pt_BR", "pt", "pt-BR", "pt_BR"},
                          Case{"ar", "ar", "ar", "ar", "ar"},
                          Case{"zh_Hans_CN", "zh_Hans_CN", "zh", "zh-CN", "zh_CN"},
                          Case{"es_419", "es_419", "es", "es-419", "es_419"}}) {
        SCOPED_TRACE(c.given);
        const LocaleInfo l(c.given);
        EXPECT_EQ(l.identifier(), c.identifier);
        EXPECT_EQ(l.given_locale_name(), c.given);
        EXPECT_EQ(l.language(), c.language);
        EXPECT_EQ(l.ietf_tag(), c.ietf);
        EXPECT_EQ(l.pylang(), c.pylang);
        // The parent is the bare language, even from a name with a script, and a bare language is
        // its own parent.
        EXPECT_EQ(l.parent().identifier(), c.language);
    }
    // Well-formed names with an unknown language or region are refused just like malformed ones,
    // and so are POSIX names that carry a charset or a modifier. The message must quote the name
    // exactly as it was given.
    for (const char* bad : {"xx", "", "e", "en_US.UTF-8", "en__US", "en_XX", "123", "C", "fr@euro"}) {
        try {
            LocaleInfo l(bad);
            ADD_FAILURE() << bad << " was accepted as " << l.pylang();
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), "Invalid locale identifier " + std::string(bad) + ".");
        }
    }
}

TEST(LocaleInfo, DirectionNamesAndDescriptions) {
    EXPECT_TRUE(LocaleInfo("ar").is_rtl());
    EXPECT_TRUE(LocaleInfo("he_IL").is_rtl());
    EXPECT_FALSE(LocaleInfo("fr").is_rtl());
    EXPECT_TRUE(is_rtl("ar-SA"));
    // The free function takes any text and answers false for a bad name, where the LocaleInfo
    // constructor would throw.
    EXPECT_FALSE(is_rtl("not a locale"));

    // The native name is added in brackets only where it differs from the English one.
    EXPECT_EQ(LocaleInfo("en").description(), "English");
    EXPECT_EQ(LocaleInfo("fr").description(), "French (Français)");
    EXPECT_EQ(LocaleInfo("en_US").english_name(), "English (United States)");
    EXPECT_EQ(LocaleInfo("ar").english_name(), "Arabic");
    EXPECT_EQ(LocaleInfo("ar").native_name(), "العربية");
    EXPECT_EQ(LocaleInfo("pt_BR").localized_name(), "Português (Brasil)");
}

TEST(LocaleInfo, ThreeLetterCodes) {
    // The code is mapped to the two-letter language, but the given name stays "deu", so text that
    // arrived with that code can be matched to it again. Both "deu" and "ger" lead to German.
    const auto german = LocaleInfo::from_three_letter_code("deu");
    EXPECT_EQ(german.language(), "de");
    EXPECT_EQ(german.given_locale_name(), "deu");
    EXPECT_EQ(german.english_name(), "German");
    EXPECT_EQ(LocaleInfo::from_three_letter_code("fra_FR").language(), "fr");
    EXPECT_EQ(LocaleInfo::from_three_letter_code("ger").language(), "de");
    EXPECT_EQ(LocaleInfo::from_three_letter_code("ara").given_locale_name(), "ara");
    try {
        LocaleInfo::from_three_letter_code("qqq");
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Invalid 3-letter language code qqq.");
    }
}

TEST(LocaleInfo, EqualityHashingAndTransport) {
    EXPECT_EQ(LocaleInfo("en-us"), LocaleInfo("en_US"));
    // Equal locales must hash alike: the two spellings of American English collapse into one
    // element, which leaves 2 of the 3.
    const std::unordered_set<LocaleInfo> set = {LocaleInfo("en-us"), LocaleInfo("en_US"),
                                                LocaleInfo("en")};
    EXPECT_EQ(set.size(), 2u);
    // By default the language alone decides; passing true makes the region count as well.
    EXPECT_TRUE(LocaleInfo("en_US").should_be_considered_equal_to(LocaleInfo("en_GB")));
    EXPECT_FALSE(LocaleInfo("en_US").should_be_considered_equal_to(LocaleInfo("en_GB"), true));

    msgpack::sbuffer buffer;
    // Uses a given name that differs from the identifier, so losing either one on the way through
    // msgpack would show.
    msgpack::pack(buffer, LocaleInfo("de", "deu"));
    const auto back = msgpack::unpack(buffer.data(), buffer.size()).get().as<LocaleInfo>();
    EXPECT_EQ(back.identifier(), "de");
    EXPECT_EQ(back.given_locale_name(), "deu");
}

TEST(LocaleInfo, DatesAndPercentages) {
    // 2024-03-05 14:30 UTC.
    const std::chrono::system_clock::time_point when{std::chrono::seconds(1709649000)};
    // With true the text holds the date alone, with false the time as well. The last argument is
    // false throughout, which keeps the hour in UTC; otherwise the expected texts would depend on
    // the time zone of the machine.
    EXPECT_EQ(LocaleInfo("en").format_datetime(when, true, "medium", false), "Mar 5, 2024");
    EXPECT_EQ(LocaleInfo("fr").format_datetime(when, true, "long", false), "5 mars 2024");
    // A pattern in place of a style name is followed literally, whatever the locale.
    EXPECT_EQ(LocaleInfo("fr").format_datetime(when, false, "yyyy-MM-dd HH:mm", false),
              "2024-03-05 14:30");
    EXPECT_EQ(LocaleInfo("fr").format_datetime(when, false, "medium", false),
              "5 mars 2024, 14:30:00");
    EXPECT_EQ(LocaleInfo("en").format_percentage(0.5), "50%");
    // French puts a no-break space before the percent sign, so comparing with an ordinary space
    // would fail.
    EXPECT_EQ(LocaleInfo("fr").format_percentage(0.25), "25\u00a0%");
    EXPECT_EQ(format_datetime(when, "yyyy", false), "2024");
}

TEST(Catalog, ArabicPluralForms) {
    const auto catalog = MessageCatalog::from_bytes(make_mo(kArabicRule, arabic_messages()));
    // The larger numbers check that the rule works on n%100: 103 leaves 3 and is "few", 111 leaves
    // 11 and is "many", while 100 and 1002 leave 0 and 2, fit no range and fall to "other".
    const std::vector<std::pair<unsigned long, const char*>> cases = {
        {0, "zero"}, {1, "one"}, {2, "two"}, {3, "few"}, {11, "many"}, {100, "other"},
        {103, "few"}, {111, "many"}, {1002, "other"}};
    for (const auto& [n, form] : cases) {
        const std::string* found = catalog.find_plural("{count} page", n);
        ASSERT_NE(found, nullptr) << n;
        EXPECT_EQ(*found, form) << n;
    }
    EXPECT_EQ(*catalog.find("Open"), "افتح");
    // A missing message gives null, which lets the caller tell it from a translation.
    EXPECT_EQ(catalog.find("Close"), nullptr);
}

TEST(Catalog, PluralRules) {
    // The third rule shows the exceptions: 21 ends in 1 and takes form 0, but 111 ends in 11 and
    // takes form 2. Spaces around the signs are allowed, and division or remainder by zero counts
    // as 0 instead of trapping.
    const std::vector<std::pair<const char*, std::vector<std::size_t>>> rules = {
        // forms for n = 0, 1, 2, 5, 21, 111
        {"nplurals=2; plural=n != 1;", {1, 0, 1, 1, 1, 1}},
        {"nplurals=2; plural=(n > 1);", {0, 0, 1, 1, 1, 1}},
        {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && "
         "(n%100<10 || n%100>=20) ? 1 : 2);",
         {2, 0, 1, 2, 0, 2}},
        {"nplurals=1; plural=0;", {0, 0, 0, 0, 0, 0}},
        {" nplurals = 2 ; plural = !(n == 1) ; ", {1, 0, 1, 1, 1, 1}},
        {"nplurals=2; plural=n/0 + n%0;", {0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [text, expected] : rules) {
        SCOPED_TRACE(text);
        const auto rule = PluralForms::parse(text);
        ASSERT_TRUE(rule.has_value());
        std::vector<std::size_t> got;
        for (unsigned long n : {0ul, 1ul, 2ul, 5ul, 21ul, 111ul}) got.push_back(*rule->index(n));
        EXPECT_EQ(got, expected);
    }
    // The rule comes from a file, so nesting has to be limited: 5000 brackets must be refused, not
    // followed down until the stack runs out.
    const std::string deep = "nplurals=2; plural=" + std::string(5000, '(') + "n" +
                             std::string(5000, ')') + ";";
    // Covers an unfinished expression, a count of zero, a missing half, an open bracket, an
    // operator outside the grammar and a variable other than n.
    for (const std::string& bad :
         {std::string("nplurals=2; plural=n +;"), std::string("nplurals=0; plural=0;"),
          std::string("plural=n;"), std::string("nplurals=2; plural=(n;"),
          std::string("nplurals=2; plural=n | 1;"), std::string("nplurals=2; plural=m;"),
          std::string("nplurals=2"), deep}) {
        EXPECT_FALSE(PluralForms::parse(bad).has_value()) << bad.substr(0, 40);
    }
    // A form the catalog does not have is no form.
    EXPECT_EQ(PluralForms::parse("nplurals=2; plural=n;")->index(7), std::nullopt);
}

TEST(Catalog, BadPluralHeaderKeepsPluralTextsInEnglish) {
    // A bad rule does not cost the whole catalog: loading succeeds, the error is kept for the
    // caller and plain messages still translate. Plural lookups return null, because no form can
    // be chosen.
    const auto catalog = MessageCatalog::from_bytes(
        make_mo("nplurals=6; plural=n ==;", arabic_messages()));
    ASSERT_TRUE(catalog.plural_forms_error().has_value());
    EXPECT_EQ(*catalog.find("Open"), "افتح");
    EXPECT_EQ(catalog.find_plural("{count} page", 3), nullptr);
}

TEST(Catalog, DamagedFilesAreRefusedNotRead) {
    const std::string good = make_mo(kArabicRule, arabic_messages());
    // Tries every shorter length, down to an empty file and up to one that lacks just the NUL
    // after the last translation.
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_THROW(MessageCatalog::from_bytes(good.substr(0, size)), CatalogError) << size;
    }
    // A fixed seed makes a failing round repeatable. A flipped bit may still leave a readable
    // catalog, for instance inside a translated word, so both outcomes are accepted; what must not
    // happen is another exception or a crash.
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::string flipped = good;
        flipped[rng() % flipped.size()] ^= static_cast<char>(1u << (rng() % 8));
        try {
            MessageCatalog::from_bytes(flipped);
        } catch (const CatalogError&) {
        }
    }
    std::string latin1 = good;
    const std::string utf8 = "charset=UTF-8";
    latin1.replace(latin1.find(utf8), utf8.size(), "charset=CP1252");
    EXPECT_THROW(MessageCatalog::from_bytes(latin1), CatalogError);
    EXPECT_THROW(MessageCatalog::load(make_temp_dir("none") / "missing.mo"), CatalogError);
}

TEST(Catalog, TheBuiltFrenchCatalog) {
    const fs::path file = paths_detail::locale_path() / "fr" / "LC_MESSAGES" / "lexivore.mo";
    // Needs the compiled catalogs on disk; the path is printed when they have not been built.
    ASSERT_TRUE(fs::exists(file)) << file;
    const auto catalog = MessageCatalog::load(file);
    EXPECT_EQ(*catalog.find("Failed to start Lexivore"), "Échec du démarrage de Lexivore");
    EXPECT_FALSE(catalog.plural_forms_error().has_value());
}

TEST_F(I18nTest, TranslationLookupFollowsTheInstalledCatalog) {
    // Without a catalog the msgid itself is the text, and the English rule picks the plural: 1 is
    // singular, 0 is plural.
    EXPECT_EQ(_("Open"), "Open");
    EXPECT_EQ(wxPLURAL("{count} page", "{count} pages", 1), "{count} page");
    EXPECT_EQ(wxPLURAL("{count} page", "{count} pages", 0), "{count} pages");
    install_catalog(std::make_unique<MessageCatalog>(
        MessageCatalog::from_bytes(make_mo(kArabicRule, arabic_messages()))));
    EXPECT_EQ(_("Open"), "افتح");
    EXPECT_EQ(_("Unknown"), "Unknown");
    // Form 2 is "two", which has no placeholder; an argument that the translation leaves unused is
    // accepted.
    EXPECT_EQ(fill_placeholders(wxPLURAL("{count} page", "{count} pages", 2), fmt::arg("count", 2)),
              "two");
    EXPECT_EQ(fill_placeholders(_("Page {page} of {total}"), fmt::arg("page", 3),
                                fmt::arg("total", 9)),
              "Page 3 of 9");
    LogCapture log("i18n");
    // A misspelt placeholder leaves the whole text as it was and logs the problem, so a faulty
    // translation cannot bring the program down.
    EXPECT_EQ(fill_placeholders("Page {pgae}", fmt::arg("page", 3)), "Page {pgae}");
    EXPECT_TRUE(log.contains("do not fit"));
}

TEST_F(I18nTest, AvailableLocales) {
    const std::string mo = make_mo("", {});
    write_catalog(folder, "ar", mo);
    write_catalog(folder, "fr", mo);
    write_catalog(folder, "xx", mo);                 // not a locale
    write_catalog(folder, "not a language", mo);     // neither
    fs::create_directories(folder / "de" / "LC_MESSAGES");  // no catalog in it
    write_file(folder / "README", "not a folder");

    // The user's language, Japanese, has no catalog here, so "default" has to fall to English.
    auto available = find_available_locales(folder, LocaleInfo("ja"));
    auto names = keys(available);
    // Must stop the test on a wrong count, because the sort below steps back two places from the
    // end.
    ASSERT_EQ(names.size(), 4u);
    // The order in which a folder is read is not fixed, so the found languages are sorted; the
    // last two entries stay put, since their position is part of what is checked.
    std::sort(names.begin(), names.end() - 2);
    EXPECT_EQ(names, (std::vector<std::string>{"ar", "fr", "en", "default"}));
    EXPECT_EQ(available.at("default"), LocaleInfo("en"));

    // A regional user language falls back to its bare language, as fr_CA does to fr. German has a
    // folder but no catalog in it and so ends at English.
    const std::vector<std::pair<const char*, const char*>> defaults = {
        {"fr", "fr"}, {"fr_CA", "fr"}, {"ar_SA", "ar"}, {"en_US", "en"}, {"de", "en"}};
    for (const auto& [user, expected] : defaults) {
        EXPECT_EQ(find_available_locales(folder, LocaleInfo(user)).at("default"),
                  LocaleInfo(expected))
            << user;
    }
    write_catalog(folder, "pt", mo);
    EXPECT_EQ(find_available_locales(folder, LocaleInfo("pt_BR")).at("default"), LocaleInfo("pt"));
    // A folder that does not exist is no error, and English remains on offer.
    EXPECT_EQ(keys(find_available_locales(make_temp_dir("empty") / "absent", LocaleInfo("fr"))),
              (std::vector<std::string>{"en", "default"}));
}

TEST_F(I18nTest, UnknownConfiguredLanguageBecomesDefault) {
    write_catalog(folder, "ar", make_mo(kArabicRule, arabic_messages()));
    // The user's language must differ from both the bad setting and English, so that reaching
    // Arabic proves that "default" was resolved.
    use(LocaleInfo("ar_SA"));
    const fs::path file = make_temp_dir("conf") / "lexivore.ini";
    auto provider = std::make_shared<config::ConfigProvider>(file);
    provider->set("general", "language", config::Value(std::string("xx")));
    // Puts "xx" on disk first, so finding "default" in the file later proves that setup_i18n()
    // saved its correction and did not just change it in memory.
    provider->save();
    config::set_conf(provider);

    setup_i18n();
    EXPECT_EQ(provider->get<std::string>("general", "language"), "default");
    EXPECT_NE(read_file(file).find("language = default\n"), std::string::npos);
    EXPECT_EQ(current_language(), LocaleInfo("ar"));
    EXPECT_EQ(_("Open"), "افتح");
    EXPECT_EQ(wxPLURAL("{count} page", "{count} pages", 11), "many");
    // Numbers keep their "C" form whatever the language.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST_F(I18nTest, BrokenCatalogFallsBackToEnglish) {
    write_catalog(folder, "fr", "not a catalog at all");
    use();
    // Starts from an installed Arabic catalog, so a failed switch that left the old one in place
    // would be noticed.
    install_catalog(std::make_unique<MessageCatalog>(
        MessageCatalog::from_bytes(make_mo(kArabicRule, arabic_messages()))));
    LogCapture log("i18n");
    set_locale("fr");
    EXPECT_TRUE(log.contains("An error was occured while initializing i18n system."));
    EXPECT_EQ(current_language(), LocaleInfo("en"));
    EXPECT_EQ(_("Open"), "Open");  // not the Arabic of before
    EXPECT_EQ(installed_catalog(), nullptr);

    // A new capture starts empty, so the error recorded above does not count against this call.
    LogCapture quiet("i18n");
    set_locale("en");  // English has no catalog, which is no error
    EXPECT_FALSE(quiet.contains("An error was occured"));

    // A catalog that went missing after the languages were listed.
    write_catalog(folder, "ar", make_mo(kArabicRule, arabic_messages()));
    // Lists the languages while the Arabic catalog is still there; removing it afterwards means
    // that set_locale() gets as far as loading and fails there.
    get_available_locales(true);
    fs::remove(folder / "ar" / "LC_MESSAGES" / "lexivore.mo");
    LogCapture missing("i18n");
    set_locale("ar");
    EXPECT_TRUE(missing.contains("An error was occured while initializing i18n system."));
    EXPECT_EQ(current_language(), LocaleInfo("en"));
}

TEST_F(I18nTest, ChosenLanguageReachesTheCLibraryAndChildren) {
    write_catalog(folder, "fr", make_mo("nplurals=2; plural=(n > 1);", {{"Open", "", {"Ouvrir"}}}));
    write_catalog(folder, "ja", make_mo("nplurals=1; plural=0;", {{"Open", "", {"開く"}}}));
    use();
    set_locale("fr");
    EXPECT_EQ(_("Open"), "Ouvrir");
    // Finds out whether this system has the French locale, which decides the expected names below.
    // The probe changes the process locale, so it is put back before anything is measured.
    const bool have_french = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(child_process_lang(), have_french ? "fr_FR.UTF-8" : "C.UTF-8");
    EXPECT_EQ(apply_c_locale(current_language()), have_french ? "fr_FR.UTF-8" : "C.UTF-8");
    // Numbers must keep the decimal point, or code that reads and writes them through the C
    // library would expect a comma in French.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), have_french ? "fr_FR.UTF-8" : "C.UTF-8");
    // A child gets it as LANG, with its own environment built from ours or without one.
    auto given = platforms::current_environment();
    given["PROBE"] = "1";
    // Runs once with no environment given and once with an explicit one, since LANG has to be set
    // on both paths.
    for (const auto& env : {std::optional<platforms::Environment>(), std::optional(given)}) {
        // The leading newline lets the search match LANG on the first line too, and keeps it from
        // matching a name that merely ends in LANG.
        const std::string seen =
            "\n" + platforms::run_process({"/usr/bin/env"}, {}, std::nullopt, env).stdout_bytes;
        EXPECT_NE(seen.find("\nLANG=" + child_process_lang() + "\n"), std::string::npos) << seen;
    }

    // A language the system has no locale for still gets a UTF-8 C library, never plain "C".
    set_locale("ja");
    // The text comes from the catalog and does not need a matching C locale.
    EXPECT_EQ(_("Open"), "開く");
    EXPECT_EQ(child_process_lang(), "C.UTF-8");
    EXPECT_EQ(apply_c_locale(current_language()), "C.UTF-8");
}

TEST_F(I18nTest, ToolkitLocale) {
    EXPECT_FALSE(set_wx_locale(LocaleInfo("fr")));  // no toolkit application yet
    // Starts the toolkit for the rest of this scope and shuts it down on leaving it.
    wxInitializer toolkit;
    ASSERT_TRUE(toolkit.IsOk());
    if (std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr) {
        // Undoes the probe, so that the number format checked next is what set_wx_locale() left.
        std::setlocale(LC_ALL, "C");
        EXPECT_TRUE(set_wx_locale(LocaleInfo("fr")));
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    }
    // A null result means the system lacks the Japanese locale; the toolkit then has to refuse
    // with a log record.
    if (std::setlocale(LC_ALL, "ja_JP.UTF-8") == nullptr) {
        LogCapture log("i18n");
        EXPECT_FALSE(set_wx_locale(LocaleInfo("ja")));
        EXPECT_TRUE(log.contains("No toolkit language information corresponds to the locale ja"));
    }
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

TEST(UserLanguages, LinuxEnvironment) {
    using Env = std::map<std::string, std::string>;
    // LC_ALL hides LANG, even when it is "C" and names no language, and LC_MESSAGES also goes
    // before LANG. LANGUAGE puts its list in front, skipping the empty entry after the last colon,
    // but counts for nothing when no locale is set. Charset and modifier are cut off.
    const std::vector<std::pair<Env, std::vector<std::string>>> cases = {
        {{{"LANG", "fr_FR.UTF-8"}}, {"fr-FR"}},
        {{{"LC_ALL", "C"}, {"LANG", "fr_FR.UTF-8"}}, {}},
        {{{"LC_MESSAGES", "ar_SA.UTF-8@x"}, {"LANG", "fr_FR.UTF-8"}}, {"ar-SA"}},
        {{{"LANGUAGE", "pt_BR:en:"}, {"LANG", "de_DE.UTF-8"}}, {"pt-BR", "en", "de-DE"}},
        {{{"LANGUAGE", "fr"}}, {}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "!!garbage"}}, {"!!garbage"}},
        {{}, {}},
    };
    for (const auto& [env, expected] : cases) {
        const auto got = platforms::linux_backend::preferred_languages_from_environment(
            [&env = env](const char* name) -> const char* {
                const auto it = env.find(name);
                return it == env.end() ? nullptr : it->second.c_str();
            });
        EXPECT_EQ(got, expected);
        // An unusable name is passed on unchanged by the first step and becomes English only here.
        EXPECT_EQ(platforms::first_language_or_english(got),
                  expected.empty() || expected[0] == "!!garbage" ? LocaleInfo("en")
                                                                 : LocaleInfo(expected[0]));
    }
}

TEST(UserLanguages, WindowsAlgorithmsOverTheStandin) {
    using platforms::win32::UserLanguagesStandin;
    UserLanguagesStandin windows({u"en-US", u"fr-FR", u"ar"});
    EXPECT_EQ(platforms::win32::get_preferred_languages(windows),
              (std::vector<std::string>{"en-US", "fr-FR", "ar"}));
    EXPECT_EQ(platforms::win32::get_user_locale(windows), LocaleInfo("en_US"));

    // The chosen locale and its bare language go in front of the user's list, and an entry already
    // there is not repeated: "ar" moves from last place to second.
    platforms::win32::set_app_locale(windows, LocaleInfo("ar_SA"));
    EXPECT_EQ(windows.thread_languages(),
              (std::vector<std::u16string>{u"ar-SA", u"ar", u"en-US", u"fr-FR"}));

    LogCapture log("platforms.win32.user_languages");
    // A refused call is logged, not thrown, so an exception would fail this test.
    windows.fail_next_set();
    platforms::win32::set_app_locale(windows, LocaleInfo("fr"));
    EXPECT_TRUE(log.contains("Could not set default thread locale to fr"));

    UserLanguagesStandin none;
    EXPECT_TRUE(platforms::win32::get_preferred_languages(none).empty());
    EXPECT_EQ(platforms::win32::get_user_locale(none), LocaleInfo("en"));
    // A name of valid shape with an unknown language ends at English, just like an empty list.
    UserLanguagesStandin odd({u"qq-ZZ"});
    EXPECT_EQ(platforms::win32::get_user_locale(odd), LocaleInfo("en"));
}

}  // namespace
}  // namespace lexivore::i18n
