#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_set>

#include "fake_documents.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/document/errors.h"

namespace lexivore::testing {
namespace {

// One row serves both directions: format, path and args build the address, and expected is first
// the wanted output and then the parser's input.
struct RoundTrip {
    std::string format;
    std::string path;
    OpenerArgs args;
    std::string expected;
};

TEST(DocumentUri, StringFormIsExactAndParsesBack) {
    // Path and query are quoted by different rules. In a path a space becomes %20 and "+;=&" stay;
    // in a query a space becomes "+", so a real "+" has to be %2B, and "&", "=" and ";" are
    // escaped while "?/:@" stay. An absolute POSIX path shows a double slash, the separator
    // followed by the path's own first one.
    const std::vector<RoundTrip> cases = {
        {"txt", "/home/reader/notes.txt", {}, "lxv://txt//home/reader/notes.txt"},
        {"epub", "/home/r/My Books/a+b;c=d&e.epub", {},
         "lxv://epub//home/r/My%20Books/a+b;c=d&e.epub"},
        {"txt", "/books/100%?#[x].txt", {}, "lxv://txt//books/100%25%3F%23%5Bx%5D.txt"},
        {"pdf", "C:\\Books\\a.pdf", {{"page", 2LL}, {"position", "10"}},
         "lxv://pdf/C:%5CBooks%5Ca.pdf?page=2&position=10"},
        {"txt", "/home/读者/书.txt", {{"key", "a b&c=d+e;f%g?/:@"}},
         "lxv://txt//home/%E8%AF%BB%E8%80%85/%E4%B9%A6.txt?key=a+b%26c%3Dd%2Be%3Bf%25g?/:@"},
        {"txt", "relative/dir/", {}, "lxv://txt/relative/dir/"},
        {"txt", "", {{"reading_mode", 1LL}}, "lxv://txt/?reading_mode=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const DocumentUri uri(c.format, c.path, c.args);
        EXPECT_EQ(uri.to_uri_string(), c.expected);
        const auto parsed = DocumentUri::from_uri_string(c.expected);
        EXPECT_EQ(parsed.format, c.format);
        EXPECT_EQ(parsed.path, c.path);
        EXPECT_EQ(parsed.to_uri_string(), c.expected);
        // Values are compared as text because parsing does not restore the integer type: 2LL is
        // written as "2" and comes back as the string "2".
        for (const auto& [key, value] : c.args) EXPECT_EQ(parsed.openner_args.get_text(key), opener_value_text(value));
    }
}

TEST(DocumentUri, ParsedArgumentsAreTextAndFirstDuplicateWins) {
    // The second page value, 7, is dropped and a bare "flag" counts as an argument with empty
    // text, which leaves three: page, position and flag.
    const auto uri = DocumentUri::from_uri_string("lxv://pdf/C:%5CBooks%5Ca.pdf?page=2&position=10&page=7&flag");
    EXPECT_EQ(uri.path, "C:\\Books\\a.pdf");
    // Stops the test before a null pointer is dereferenced. The std::get that follows would throw
    // if the variant held an integer, so it checks the type as well as the value.
    ASSERT_NE(uri.openner_args.get("page"), nullptr);
    EXPECT_EQ(std::get<std::string>(*uri.openner_args.get("page")), "2");
    EXPECT_EQ(uri.openner_args.get_text("position"), "10");
    EXPECT_EQ(uri.openner_args.get_text("flag"), "");
    EXPECT_EQ(uri.openner_args.size(), 3u);
    EXPECT_TRUE(uri.view_args.empty());
}

// Only the separator after the authority goes; a web address keeps its trailing "/" (where
// stripping every "/" would also break every absolute POSIX path).
TEST(DocumentUri, PathKeepsLeadingAndTrailingSlashes) {
    const DocumentUri page("webpage", "https://example.com/");
    const auto parsed = DocumentUri::from_uri_string(page.to_uri_string());
    EXPECT_EQ(parsed.path, "https://example.com/");
    EXPECT_EQ(parsed, page);
    EXPECT_EQ(DocumentUri::from_uri_string("lxv://txt//etc/x.txt").path, "/etc/x.txt");
    // One slash of the three is the separator, so two remain in the path.
    EXPECT_EQ(DocumentUri::from_uri_string("lxv://txt///x.txt").path, "//x.txt");
}

TEST(DocumentUri, MalformedStringsRaiseValueError) {
    // The rows cover a wrong, missing or upper-case scheme, an empty or illegal format name, cut
    // and non-hex escapes, escapes that do not decode to UTF-8 (%C3 opens a two-byte character
    // that never ends), an argument without a name, a fragment, and raw control or non-UTF-8
    // bytes.
    const std::vector<std::string> bad = {
        "",
        "https://example.com/a.txt",
        "/home/reader/a.txt",
        "lxv:/txt/a",
        "LXV://txt/a",
        "lxv:///a.txt",
        "lxv://t xt/a",
        "lxv://user@host:80/a",
        "lxv://txt/a%2",
        "lxv://txt/a%zz",
        "lxv://txt/%FF%FE",
        "lxv://txt/a?k=%C3",
        "lxv://txt/a?=value",
        "lxv://txt/a#fragment",
        std::string("lxv://txt/a\nb"),
        std::string("lxv://txt/\xff"),
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        // A plain EXPECT_THROW could not look at the message, which has to quote the rejected
        // input in full.
        try {
            DocumentUri::from_uri_string(text);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid uri string " + text);
        }
        // The yes/no check must agree with the parser on every row, and must answer false rather
        // than let the exception out.
        EXPECT_FALSE(DocumentUri::is_lexivore_uri(text));
    }
    EXPECT_TRUE(DocumentUri::is_lexivore_uri("lxv://txt//a.txt"));
}

TEST(DocumentUri, EqualityAndHashFollowTheStringForm) {
    // The same pairs in another order give another string, page=1&position=2 against
    // position=2&page=1, hence unequal addresses.
    const DocumentUri a("txt", "/a.txt", {{"page", "1"}, {"position", "2"}});
    const DocumentUri b("txt", "/a.txt", {{"position", "2"}, {"page", "1"}});
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.is_equal_without_openner_args(b));

    DocumentUri c = a;
    c.view_args.decryption_key = "secret";
    c.view_args.from_list = true;
    EXPECT_EQ(a, c);
    std::unordered_set<DocumentUri> set{a, b, c};
    // Equal addresses must also hash alike: c differs from a in view arguments alone and collapses
    // into it, while b stays separate.
    EXPECT_EQ(set.size(), 2u);
    // An integer argument and its text have the same string form.
    EXPECT_EQ(DocumentUri("txt", "/a.txt", {{"page", 1LL}}), DocumentUri("txt", "/a.txt", {{"page", "1"}}));
}

TEST(DocumentUri, Base64CarriesTheStringForm) {
    const DocumentUri uri("txt", "/home/读者/日本語 ファイル?.txt", {{"page", 3LL}}, ViewArgs{.member = "x"});
    const std::string encoded = uri.base64_encode();
    // The URL-safe alphabet has "-" and "_" in place of "+" and "/", and the output is padded to a
    // multiple of four.
    EXPECT_EQ(encoded.find_first_of("+/"), std::string::npos);
    EXPECT_EQ(encoded.size() % 4, 0u);
    const auto decoded = DocumentUri::from_base64_encoded_string(encoded);
    EXPECT_EQ(decoded, uri);
    EXPECT_EQ(decoded.path, uri.path);
    EXPECT_TRUE(decoded.view_args.empty());
    // Padding stripped by a launcher is tolerated.
    std::string unpadded = encoded;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    EXPECT_EQ(DocumentUri::from_base64_encoded_string(unpadded), uri);
}

TEST(DocumentUri, BadBase64RaisesValueError) {
    const DocumentUri uri("txt", "/a.txt");
    const std::string good = uri.base64_encode();
    for (const std::string& text : {std::string("a"), std::string("ab+/"), std::string("@@@@"), good + "A",
                                    std::string("aHR0cHM6Ly9leGFtcGxlLmNvbS8="), std::string("_w==")}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(DocumentUri::from_base64_encoded_string(text), ValueError);
    }
}

TEST(DocumentUri, FallbackUriNestsAndRejectsNonText) {
    const DocumentUri zip("archive", "/b/book.zip", {{"page", "4"}});
    DocumentUri member("epub", "/cache/book.epub");
    // The chain is built from the inside out: member has its own fallback before it is handed to
    // outer, so outer's string carries both levels.
    member.set_fallback_uri(zip);
    DocumentUri outer("html", "/cache/book.html");
    outer.set_fallback_uri(member);

    const auto parsed = DocumentUri::from_uri_string(outer.to_uri_string());
    ASSERT_TRUE(parsed.fallback_uri());
    EXPECT_EQ(*parsed.fallback_uri(), member);
    ASSERT_TRUE(parsed.fallback_uri()->fallback_uri());
    EXPECT_EQ(*parsed.fallback_uri()->fallback_uri(), zip);
    EXPECT_FALSE(zip.fallback_uri());

    try {
        // An integer is a legal OpenerValue, so this compiles and has to be refused at run time.
        outer.set_fallback_uri(OpenerValue(5LL));
        ADD_FAILURE();
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Invalid document URI: 5");
    }
}

TEST(DocumentUri, ChangeDocumentCarriesTheOldUriAsFallback) {
    DocumentUri old_uri("hop", "/x.zip");
    old_uri.set_fallback_uri(DocumentUri("hop", "/older.zip"));
    const ChangeDocument change(old_uri, DocumentUri("txt", "/x.txt"), "Extracted member from the archive");
    // The new address was passed in without a fallback, so ChangeDocument itself must have
    // attached it. Comparing an empty optional with a value is simply false, so no guard is
    // needed.
    EXPECT_EQ(change.new_uri().fallback_uri(), old_uri);
    // The oldest address is now two levels deep. Query quoting leaves ":" and "/" alone, so its
    // text looks the same after one quoting or two and can be searched for directly.
    EXPECT_NE(change.new_uri().to_uri_string().find(quote_plus_query(DocumentUri("hop", "/older.zip").to_uri_string())),
              std::string::npos);
    // A redirect is not a document error.
    EXPECT_EQ(dynamic_cast<const DocumentError*>(static_cast<const LexivoreError*>(&change)), nullptr);
}

TEST(DocumentUri, CreateCopyLeavesTheSourceAlone) {
    const DocumentUri source("txt", "/a.txt", {{"page", "1"}}, ViewArgs{.member = "m"});
    // An empty format means keep the source's. Arguments are merged, not replaced: page keeps its
    // first place with the new value 2 and position is appended, although the call lists them the
    // other way round.
    const auto copy = source.create_copy("", "/b.txt", {{"position", "5"}, {"page", "2"}}, ViewArgs{.from_list = true});
    EXPECT_EQ(copy.format, "txt");
    EXPECT_EQ(copy.path, "/b.txt");
    EXPECT_EQ(copy.to_uri_string(), "lxv://txt//b.txt?page=2&position=5");
    // View arguments merge field by field: member comes from the source, from_list from the call.
    EXPECT_EQ(copy.view_args.member, "m");
    EXPECT_EQ(copy.view_args.from_list, true);
    EXPECT_EQ(source.to_uri_string(), "lxv://txt//a.txt?page=1");
    EXPECT_FALSE(source.view_args.from_list);
}

TEST(DocumentUri, FormatFromFileName) {
    register_fake_formats();
    // Only the last path component counts, so a folder called dir.fake gives no format. A simple
    // extension matches in any case.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/books/Story.FAKE", "fake"},
        {"/dir.fake/readme", std::nullopt},
        {"/books/data.fk.gz", "fake"},
        {"/books/data.FK.GZ", std::nullopt},  // compound patterns keep their case
        {"/books/archive.tar.gz", std::nullopt},
        {"noextension", std::nullopt},
        {"/books/trailingdot.", std::nullopt},
    };
    for (const auto& [name, format] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DocumentUri::get_format_by_filename(name), format);
    }
    const auto uri = DocumentUri::from_filename("/books//Story.fake");
    EXPECT_EQ(uri.format, "fake");
    // The doubled slash is folded, so both spellings of the path lead to one address.
    EXPECT_EQ(uri.path, "/books/Story.fake");
    // A relative path names the same book from any folder later on.
    const auto here = std::filesystem::current_path();
    for (const std::string relative : {"Story.fake", "./Story.fake", "sub/../Story.fake"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(DocumentUri::from_filename(relative).path, (here / "Story.fake").string());
    }
    try {
        DocumentUri::from_filename("/books/noextension");
        ADD_FAILURE();
    } catch (const UnsupportedDocumentFormatError& e) {
        EXPECT_STREQ(e.what(), "Unsupported document format for file /books/noextension");
    }
}

TEST(DocumentUri, EarlierFormatWinsASharedExtension) {
    register_fake_formats();
    FormatInfo later = FakeTextDocument::class_info();
    // The copy differs in name but claims the same pattern, so the lookup result tells which
    // registration answered.
    later.format = "later";
    later.extensions = {"*.fake"};
    register_document_format(later);
    EXPECT_EQ(DocumentUri::get_format_by_filename("a.fake"), "fake");
    // Extensions are listed with their leading dot, and compound ones stay whole.
    EXPECT_TRUE(get_supported_file_extensions().count(".fk.gz"));
    register_fake_formats();
}

}  // namespace
}  // namespace lexivore::testing
