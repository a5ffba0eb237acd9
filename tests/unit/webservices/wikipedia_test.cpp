// The Wikipedia lookup against a fake MediaWiki on loopback, the language list and the
// address normaliser.
#include <gtest/gtest.h>

#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "lexivore/concurrency/concurrency_pool.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/webservices/url_normalizer.h"
#include "lexivore/webservices/wikipedia_lookup.h"
#include "support/fake_view.h"

namespace lexivore::webservices {
namespace {
using nlohmann::json;
using namespace std::chrono_literals;

// Answers per "action/list-or-prop" of each request; every request is recorded.
class FakeMediaWiki {
public:
    using Script = std::function<void(const httplib::Request&, httplib::Response&)>;
    // The port is bound before the thread starts, so options() can name it, and the loop waits
    // until the server accepts requests. The handler reads scripts_ without taking the mutex, so a
    // test sets its scripts before it starts a lookup.
    FakeMediaWiki() {
        server_.Get(R"(/(\w+)/w/api\.php)", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                // Stored as language code, blank, then the raw target, so a test can check both
                // the path and the encoding as sent.
                requests_.push_back(req.matches[1].str() + " " + req.target);
            }
            // Builds the script key from the query. A search with action=query becomes
            // query/search, a page request becomes query/ followed by its prop value, and
            // opensearch, which carries none of the three parameters, stays as it is.
            std::string key = req.get_param_value("action");
            if (req.has_param("meta")) key += "/siteinfo";
            if (req.has_param("list")) key += "/search";
            if (req.has_param("prop")) key += "/" + req.get_param_value("prop");
            const auto script = scripts_.find(key);
            // A request no test has scripted gets a 404, so an unexpected call ends in an error
            // and not in a hang.
            if (script == scripts_.end()) {
                res.status = 404;
                return;
            }
            script->second(req, res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
        // Preset for all tests, because a lookup sends this request in addition to those a test
        // scripts itself.
        answer("query/siteinfo", {{"query", {{"general", {{"sitename", "Wikipedia"}}}}}});
    }
    ~FakeMediaWiki() {
        // Comes first: a handler still waiting in block() would keep the server thread from
        // finishing, and the join below would never return.
        release();
        server_.stop();
        thread_.join();
    }
    void script(const std::string& key, Script s) { scripts_[key] = std::move(s); }
    void answer(const std::string& key, json body, int status = 200) {
        // The JSON is turned into text once, and the handler owns its copy, so the script can be
        // answered repeatedly after the caller's object is gone.
        scripts_[key] = [body = body.dump(), status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        };
    }
    // Takes plain text so that a test can send a reply that is not valid JSON.
    void raw(const std::string& key, std::string body, int status = 200) {
        scripts_[key] = [body, status](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        };
    }
    // A handler that blocks until release().
    void block(const std::string& key) {
        scripts_[key] = [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            blocked_ = true;
            // Wakes wait_blocked(). The wait that follows gives up the mutex, so requests() and
            // release() can still be called while the handler is held.
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            res.status = 500;
        };
    }
    void wait_blocked() {
        std::unique_lock lock(mutex_);
        // The flag is checked before sleeping, so this returns at once when the request has
        // already arrived.
        changed_.wait(lock, [this] { return blocked_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Never set back: from here on a blocked script answers straight away with status 500.
        released_ = true;
        changed_.notify_all();
    }
    MediaWikiOptions options(std::chrono::milliseconds total = 5000ms) const {
        MediaWikiOptions o;
        // The lookup replaces {code} with the language, which then shows up as the first path
        // segment matched by the route.
        o.endpoint_pattern = "http://127.0.0.1:" + std::to_string(port_) + "/{code}/w/api.php";
        o.total_timeout = total;
        return o;
    }
    std::vector<std::string> requests() {
        // Handlers append from server threads, so the list is copied under the mutex.
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::map<std::string, Script> scripts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool blocked_ = false;
    bool released_ = false;
    std::vector<std::string> requests_;
};

// json::array() is spelled out because a braced list of pairs that start with a string would
// become an object.
const json kSearchHit = {{"query", {{"search", json::array({{{"title", "Cat"}}})}}}};
const json kSearchNothing = {{"query", {{"search", json::array()}}}};
// Has no hits but a suggested title; the lookup is expected to fetch that page just as if it had
// been found.
const json kSearchSuggestion = {{"query", {{"search", json::array()}, {"searchinfo", {{"suggestion", "Cat"}}}}}};
const json kCatPage = {{"query",
                        {{"redirects", json::array({{{"from", "Kitty"}, {"to", "Cat"}}})},
                         {"pages", json::array({{{"title", "Cat"},
                                                 {"extract", "The cat is a small mammal."},
                                                 {"fullurl", "https://en.wikipedia.org/wiki/Cat"}}})}}}};
// The disambiguation entry in pageprops makes the lookup ask for the page's links and offer them
// as choices.
const json kDisambiguation = {
    {"query", {{"pages", json::array({{{"title", "Mercury"}, {"pageprops", {{"disambiguation", ""}}}}})}}}};
const json kDisambiguationLinks = {
    {"query",
     {{"pages", json::array({{{"title", "Mercury"},
                              {"links", json::array({{{"title", "Mercury (planet)"}}, {{"title", "Mercury (element)"}}})}}})}}}};
const json kMissing = {{"query", {{"pages", json::array({{{"title", "Zzz"}, {"missing", true}}})}}}};

// Flattens the three result types into one line, so a single string comparison covers the type and
// its content.
std::string describe(const WikipediaResult& result) {
    if (const auto* d = std::get_if<WikipediaDefinition>(&result)) return "definition " + d->title + ": " + d->summary;
    if (const auto* m = std::get_if<MultipleMatches>(&result)) {
        std::string text = "matches " + m->language + ":";
        for (const auto& o : m->options) text += " " + o;
        return text;
    }
    return "no matches " + std::get<NoMatches>(result).term;
}

TEST(WikipediaLookup, EveryResultPath) {
    struct Case {
        std::string name;
        std::function<void(FakeMediaWiki&)> setup;
        std::string expected;  // a result, or "throws <kind>"
        // One more than the replies the case scripts, because of the preset siteinfo answer.
        // Success, for example, takes siteinfo, search and page: 3.
        std::size_t requests;
    };
    const Case cases[] = {
        {"success", [](auto& f) { f.answer("query/search", kSearchHit); f.answer("query/extracts|pageprops|info", kCatPage); },
         "definition Cat: The cat is a small mammal.", 3},
        {"suggestion only", [](auto& f) { f.answer("query/search", kSearchSuggestion); f.answer("query/extracts|pageprops|info", kCatPage); },
         "definition Cat: The cat is a small mammal.", 3},
        {"disambiguation", [](auto& f) {
             f.answer("query/search", kSearchHit);
             f.answer("query/extracts|pageprops|info", kDisambiguation);
             f.answer("query/links", kDisambiguationLinks); },
         "matches en: Mercury (planet) Mercury (element)", 4},
        {"opensearch titles", [](auto& f) {
             f.answer("query/search", kSearchNothing);
             // The reply is a list of four: the term, the titles, the descriptions and the
             // addresses. Only the titles end up in the result.
             f.answer("opensearch", json::array({"cat", {"Cat", "Catalonia"}, {"", ""}, {"u1", "u2"}})); },
         "matches en: Cat Catalonia", 3},
        {"missing page, nothing found", [](auto& f) {
             f.answer("query/search", kSearchHit);
             f.answer("query/extracts|pageprops|info", kMissing);
             // The page being missing is not the end: the lookup goes on to opensearch, which
             // makes 4 requests before it gives up.
             f.answer("opensearch", json::array({"cat", json::array(), json::array(), json::array()})); },
         "no matches cat", 4},
        {"server error", [](auto& f) { f.answer("query/search", {}, 500); }, "throws connection", 2},
        {"too many requests", [](auto& f) { f.answer("query/search", {}, 429); }, "throws connection", 2},
        {"bad JSON", [](auto& f) { f.raw("query/search", "{\"query\": {\"sear"); }, "throws value", 2},
        {"missing fields", [](auto& f) { f.answer("query/search", {{"batchcomplete", true}}); }, "throws value", 2},
        {"time-out", [](auto& f) { f.block("query/search"); }, "throws connection", 2},
    };
    for (const auto& c : cases) {
        // A new server for each case, so the request count starts at zero.
        FakeMediaWiki fake;
        c.setup(fake);
        std::string got;
        try {
            // The blocked case needs a short limit to end quickly; the others get 5 seconds so
            // that a slow machine does not turn them into time-outs.
            got = describe(define_term_using_wikipedia("cat", "en", fake.options(c.name == "time-out" ? 300ms : 5000ms)));
        } catch (const ConnectionError&) {
            got = "throws connection";
        } catch (const ValueError&) {
            got = "throws value";
        }
        fake.release();
        EXPECT_EQ(got, c.expected) << c.name;
        // Requests are recorded before their script runs, so the one that times out is counted
        // too.
        EXPECT_EQ(fake.requests().size(), c.requests) << c.name;
    }
}

TEST(WikipediaLookup, RefusedConnectionIsAConnectionError) {
    MediaWikiOptions options;
    options.endpoint_pattern = "http://127.0.0.1:9/{code}/w/api.php";
    EXPECT_THROW(define_term_using_wikipedia("cat", "en", options), ConnectionError);
    // An address that is not HTTP is refused as a bad value, not reported as a failed connection.
    options.endpoint_pattern = "file:///etc/{code}";
    EXPECT_THROW(define_term_using_wikipedia("cat", "en", options), ValueError);
}

TEST(WikipediaLookup, TermAndLanguageAreEncodedAndOpenSearchIsLimited) {
    const std::string long_term(2000, 'a');
    // The terms cover right-to-left text, an ampersand, an equals sign and question mark that
    // would break an unencoded query, a four-byte character, and great length.
    for (const std::string& term : {std::string("قطة"), std::string("猫 & 狗"), std::string("🐱=cat?"), long_term}) {
        FakeMediaWiki fake;
        std::vector<std::string> seen;
        fake.script("query/search", [&](const httplib::Request& req, httplib::Response& res) {
            // The server has decoded the parameter by now, so equality with the term proves the
            // round trip.
            seen.push_back(req.get_param_value("srsearch"));
            res.set_content(kSearchNothing.dump(), "application/json");
        });
        fake.script("opensearch", [&](const httplib::Request& req, httplib::Response& res) {
            seen.push_back(req.get_param_value("search") + "|" + req.get_param_value("limit"));
            res.set_content(json::array({term, json::array(), json::array(), json::array()}).dump(), "application/json");
        });
        EXPECT_EQ(describe(define_term_using_wikipedia(term, "fr", fake.options())), "no matches " + term);
        // The search comes first and opensearch second, with a limit of 10.
        EXPECT_EQ(seen, (std::vector<std::string>{term, term + "|10"}));
        for (const auto& request : fake.requests()) {
            EXPECT_TRUE(request.starts_with("fr /fr/w/api.php?")) << request.substr(0, 40);
            // Nothing of the term travels unencoded.
            const std::string target = request.substr(request.find(' ') + 1);
            // Allows just the visible ASCII characters 0x21 to 0x7e. The cast is needed because
            // char may be signed, which would make bytes above 0x7f negative.
            EXPECT_TRUE(std::all_of(target.begin(), target.end(), [](char c) {
                return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
            })) << target.substr(0, 60);
        }
    }
}

TEST(WikipediaLookup, ACancelledLookupEndsWhileAnotherGoesOn) {
    FakeMediaWiki slow;
    slow.block("query/search");
    CancellationToken token;
    // A limit of 60 seconds keeps the time-out from ending the lookup before the cancellation
    // does.
    auto options = slow.options(60000ms);
    // The options hold a copy of the token, and cancelling the original below reaches it.
    options.cancellation = token;
    auto first = threaded_worker().submit([options] { return define_term_using_wikipedia("cat", "en", options); });
    // Without this the cancellation could come before the request is sent, and the test would not
    // cover a transfer in progress.
    slow.wait_blocked();
    token.request_cancellation();
    EXPECT_ANY_THROW(first.get());

    FakeMediaWiki fast;
    fast.answer("query/search", kSearchHit);
    fast.answer("query/extracts|pageprops|info", kCatPage);
    // The handler of the first server is still held at this point, so this lookup must succeed
    // independently of it.
    EXPECT_EQ(describe(define_term_using_wikipedia("cat", "en", fast.options())), "definition Cat: The cat is a small mammal.");
}

TEST(WikipediaLanguages, ListedCodesHaveDistinctNamesAndPreselection) {
    const auto& languages = get_wikipedia_languages();
    ASSERT_GT(languages.size(), 50u);
    std::set<std::string> names;
    for (const auto& code : languages) {
        try {
            // insert() reports false for a name already present, so two codes with the same
            // description fail here.
            EXPECT_TRUE(names.insert(i18n::LocaleInfo(code).description()).second) << code;
        } catch (const ValueError&) {
            ADD_FAILURE() << "unnamed code " << code;
        }
    }
    // The order of preference is the first language, then its base without the region, then the
    // second language treated the same way, and en when neither is listed. Text that is no
    // language code also ends at en.
    EXPECT_EQ(preselected_wikipedia_language(languages, "fr", "en"), "fr");
    EXPECT_EQ(preselected_wikipedia_language(languages, "fr_CA", "en"), "fr");
    EXPECT_EQ(preselected_wikipedia_language(languages, std::nullopt, "de_AT"), "de");
    EXPECT_EQ(preselected_wikipedia_language(languages, "tlh", "tlh"), "en");
    EXPECT_EQ(preselected_wikipedia_language(languages, "../../x", "zz"), "en");
}

TEST(OpenUrl, TrimsNormalisesAndGatesAddresses) {
    testing::FakeView view;
    open_url_in_lexivore(view, "   ");
    open_url_in_lexivore(view, " http://Example.COM/a%7e ");
    open_url_in_lexivore(view, normalize_url("http://Example.COM/a%7e"));
    open_url_in_lexivore(view, "example.com/page");
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "dict://x/d:word", "mailto:a@b.c"}) {
        open_url_in_lexivore(view, refused);
    }
    std::vector<std::string> kinds;
    std::vector<std::string> opened;
    for (const auto& call : view.calls) {
        // Calls are recorded as a name followed by arguments in brackets; cutting at the bracket
        // leaves the name for counting.
        kinds.push_back(call.substr(0, call.find('(')));
        if (call.starts_with("open_uri")) opened.push_back(call);
    }
    // The three are the trimmed address, the same one already normalised, and the one without a
    // scheme. The first two must open identically.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_EQ(opened[0], opened[1]);
    EXPECT_NE(opened[2], opened[0]);
    EXPECT_NE(opened[0].find("webpage"), std::string::npos);
    EXPECT_EQ(normalize_url("http://Example.COM/a%7e"), "http://example.com/a~");
    // Normalising twice must change nothing more, even with upper case, dot segments and needless
    // escapes.
    EXPECT_EQ(normalize_url(normalize_url("HTTP://Example.COM/%7Ea/./b/../c?x=%41")), normalize_url("HTTP://Example.COM/%7Ea/./b/../c?x=%41"));
    // The blank address and the four refused schemes make 5; the message to the user comes just
    // for the 4 refused ones.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "notify_invalid_action"), 5);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "notify_user"), 4);
}

}  // namespace
}  // namespace lexivore::webservices
