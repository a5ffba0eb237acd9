/*
 * Tests the local server's request handling at three depths: the host and origin checks and the
 * URL codec as plain functions, a Router given hand-built requests without a socket, and a Router
 * served on loopback, where exceptions and oversized bodies pass through httplib. In the
 * socketless tests the handlers append to a list the fixture owns, so a test sees which route ran
 * and with what parameters as well as the status. Those requests have to match an identity of port
 * 4000 and a token of 64 'a' characters.
 */
#include <gtest/gtest.h>

#include "lexivore/local_server/request_checks.h"
#include "lexivore/local_server/router.h"
#include "lexivore/local_server/url_codec.h"
#include "server_fixtures.h"

namespace lexivore::local_server {
namespace {

using testing::dispatch;
using testing::FakeRequest;

TEST(RequestChecks, HostAndOriginMustNameThisServer) {
    struct Case {
        std::string_view value;
        bool host;
    };
    const Case cases[] = {
        {"localhost:4000", true},
        {"127.0.0.1:4000", true},
        {"[::1]:4000", true},
        {"LOCALHOST:4000", true},
        {"localhost", false},
        {"localhost:4001", false},
        {"evil.example:4000", false},
        {"localhost.evil:4000", false},
        {"127.0.0.1:40000", false},
        {"", false},
        {":4000", false},
        {"127.0.0.2:4000", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowed_host(c.value, 4000), c.host) << c.value;
        EXPECT_EQ(is_allowed_origin("http://" + std::string(c.value), 4000), c.host) << c.value;
    }
    // The host and port are right here, so the scheme alone decides.
    EXPECT_FALSE(is_allowed_origin("https://localhost:4000", 4000));
    EXPECT_FALSE(is_allowed_origin("null", 4000));
}

class RouterTest : public ::testing::Test {
  protected:
    struct Recorder : WebApp {
        // Not owned: points at the fixture's `seen_`, which must outlive this app.
        std::vector<std::string>* seen;
        explicit Recorder(std::vector<std::string>* s) : seen(s) {}
        std::vector<Route> routes() override {
            auto record = [this](RequestContext& c) {
                // A parameter the route does not have comes out empty, so /app/ records `GET |`
                // and /app/files/3/a/b.css records `GET 3|a/b.css`.
                seen->push_back(c.request.method + " " + c.param("id") + "|" + c.param("path"));
                send_text(c.response, 200, "ok");
            };
            // Patterns are relative to the mount prefix, so the empty one answers /app/ itself.
            // `<id>` takes one segment, while `<path:path>` takes the rest with its slashes.
            return {{{"GET"}, "", {}, record},
                    {{"GET"}, "items/<id>", {}, record},
                    {{"GET"}, "files/<id>/<path:path>", {}, record},
                    {{"POST"}, "change", RequestChecks::state_changing(), record},
                    {{"POST"}, "own", RequestChecks::own_processes(), record}};
        }
    };

    RouterTest() : router_({4000, std::string(64, 'a')}) {
        router_.mount("/app/", std::make_shared<Recorder>(&seen_));
        router_.add_route(
            {{"POST"}, "root-route", RequestChecks::own_processes(), [this](RequestContext& c) {
                 seen_.push_back("root");
                 send_text(c.response, 200, "ok");
             }});
    }
    int status(const FakeRequest& request) { return dispatch(router_, request).status; }

    // Declared before `router_` and so destroyed after it, because the mounted app and the root
    // route both write here.
    std::vector<std::string> seen_;
    Router router_;
};

TEST_F(RouterTest, RoutesMatchSegmentsBelowTheirPrefix) {
    EXPECT_EQ(status({"GET", "/app/"}), 200);
    EXPECT_EQ(status({"GET", "/app/items/7"}), 200);
    EXPECT_EQ(status({"HEAD", "/app/items/8"}), 200);
    EXPECT_EQ(status({"GET", "/app/files/3/a/b.css"}), 200);
    // Four handler runs in request order. HEAD reaches the GET route, and the handler still sees
    // the method as HEAD.
    EXPECT_EQ(seen_, (std::vector<std::string>{"GET |", "GET 7|", "HEAD 8|", "GET 3|a/b.css"}));
    // Each of these just misses a pattern: no slash after the prefix, an empty id, one segment too
    // many, no path after the id, another prefix.
    EXPECT_EQ(status({"GET", "/app"}), 404);
    EXPECT_EQ(status({"GET", "/app/items/"}), 404);
    EXPECT_EQ(status({"GET", "/app/items/7/more"}), 404);
    EXPECT_EQ(status({"GET", "/app/files/3"}), 404);
    EXPECT_EQ(status({"GET", "/elsewhere"}), 404);
    // The path matches a route but the method does not, hence 405 and not 404.
    EXPECT_EQ(status({"DELETE", "/app/items/7"}), 405);
    // A decoded NUL names no route and no file.
    EXPECT_EQ(status({"GET", "/app/files/3/a%00b"}), 400);
}

TEST_F(RouterTest, WritesNeedJsonAnOriginOfOursAndForOwnRoutesTheToken) {
    const std::pair<std::string, std::string> json{"Content-Type",
                                                   "application/json; charset=utf-8"};
    const std::pair<std::string, std::string> token{std::string(kTokenHeader),
                                                    std::string(64, 'a')};
    struct Case {
        FakeRequest request;
        int status;
    };
    // A missing Origin is accepted, while a foreign one or the text null is refused. The own
    // routes want the token on top of that, and 64 'b' characters have the right length but still
    // fail, so the content counts.
    const Case cases[] = {
        {{"POST", "/app/change", "{}", {json}}, 200},
        {{"POST", "/app/change", "{}", {json, {"Origin", "http://localhost:4000"}}}, 200},
        // A cross-origin form or text/plain POST is a simple request: refused for its type.
        {{"POST", "/app/change", "{}", {{"Content-Type", "text/plain"}}}, 415},
        {{"POST", "/app/change", "a=1", {{"Content-Type", "application/x-www-form-urlencoded"}}},
         415},
        {{"POST", "/app/change", "{}", {}}, 415},
        {{"POST", "/app/change", "{}", {json, {"Origin", "http://evil.example"}}}, 403},
        {{"POST", "/app/change", "{}", {json, {"Origin", "null"}}}, 403},
        {{"POST", "/app/own", "{}", {json}}, 403},
        {{"POST", "/app/own", "{}", {json, {std::string(kTokenHeader), std::string(64, 'b')}}},
         403},
        {{"POST", "/app/own", "{}", {json, token}}, 200},
        {{"POST", "/root-route", "{}", {json, token}}, 200},
        {{"POST", "/root-route", "{}", {json}}, 403},
    };
    for (const auto& c : cases) {
        const auto response = dispatch(router_, c.request);
        EXPECT_EQ(response.status, c.status) << c.request.target << " " << c.request.body;
        EXPECT_EQ(response.get_header_value("X-Content-Type-Options"), "nosniff");
    }
}

TEST_F(RouterTest, AForeignHostIsRefusedOnEveryRoute) {
    // Built by hand because the dispatch helper would add an accepted Host. The port is right and
    // only the name is foreign, as when another site's name resolves to loopback.
    httplib::Request request;
    request.method = "GET";
    request.path = "/app/";
    request.headers.emplace("Host", "rebound.example:4000");
    httplib::Response response;
    router_.dispatch(request, response);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(dispatch(router_, {"GET", "/app/"}, false).status, 400);
    // Both refusals came before the handler ran.
    EXPECT_TRUE(seen_.empty());
}

TEST(UrlCodec, DecodesOnceAndBuildsQueriesThatRoundTrip) {
    // %252F becomes %2F and stays so; a second decoding would turn it into a slash.
    EXPECT_EQ(percent_decode("%3Fepub%3Depubs%2Fab%26cfi%3D%252F"), "?epub=epubs/ab&cfi=%2F");
    EXPECT_EQ(percent_decode("a+b%"), "a+b%");
    // The last value holds CR and LF, which would begin a new header if the query stood unencoded
    // in a Location.
    const std::vector<std::pair<std::string, std::string>> items{
        {"epub", "epubs/ab"}, {"cfi", "epubcfi(/6/4!/4/2)"}, {"x", "line\r\nLocation: evil"}};
    const auto query = encode_query(items);
    EXPECT_EQ(query.find_first_of("\r\n "), std::string::npos);
    EXPECT_EQ(decode_query(query), items);
    // In a query a plus means a space, unlike in percent_decode, and a name without an equals sign
    // gets an empty value.
    EXPECT_EQ(decode_query("a=1+2&b"),
              (std::vector<std::pair<std::string, std::string>>{{"a", "1 2"}, {"b", ""}}));
}

TEST(ServedRouterTest, ErrorsAndHandlerFailuresAnswerInPlainTextAndTheServerLives) {
    // The port is known only after binding, so the router is built in a callback that receives it.
    testing::ServedRouter served([](int port) {
        auto router = std::make_unique<Router>(ServerIdentity{port, std::string(64, 'a')});
        router->add_route(
            {{"POST"}, "fail", RequestChecks::state_changing(), [](RequestContext& c) -> void {
                 // The exception text repeats the request body, so a leak into the answer can be
                 // recognised by the word echo.
                 throw std::runtime_error("<script>" + c.request.body);
             }});
        router->add_route(
            {{"GET"}, "ok", {}, [](RequestContext& c) { send_text(c.response, 200, "ok"); }});
        return router;
    });
    auto client = served.client();
    const auto failed = client.Post("/fail", "<b>echo</b>", "application/json");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(failed->body.find("echo"), std::string::npos);
    EXPECT_EQ(failed->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    // httplib can report an exception's text in this header, so the body is not the only place to
    // look.
    EXPECT_FALSE(failed->has_header("EXCEPTION_WHAT"));

    const std::string big(Router::kPayloadMaxLength + 1, ' ');
    const auto too_big = client.Post("/fail", big, "application/json");
    ASSERT_TRUE(too_big);
    EXPECT_EQ(too_big->status, 413);

    // The same server still answers after a throwing handler and a refused body.
    const auto fine = client.Get("/ok");
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->status, 200);
}

}  // namespace
}  // namespace lexivore::local_server
