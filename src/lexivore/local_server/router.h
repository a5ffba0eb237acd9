// The local server's root web application. It owns no routes of its own: the receivers of
// "local_server/booting" mount their applications under a prefix (mount) or add single routes
// at the root (add_route). Every request passes the Host check and the checks its route asks
// for (request_checks.h) before its handler runs.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/local_server/request_checks.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace lexivore::local_server {

class Router;

struct RequestContext {
    const httplib::Request& request;
    httplib::Response& response;
    // The values of the pattern's placeholders by name ("book_uid", "path").
    std::map<std::string, std::string> params;
    const Router& router;

    const std::string& param(const std::string& name) const;
};

using RouteHandler = std::function<void(RequestContext&)>;

struct Route {
    // "GET", "POST", ...; "*" accepts every method. HEAD reaches GET routes as well.
    std::vector<std::string> methods;
    // Segments relative to the prefix: "open_epub", "epubs/<book_uid>/<path:path>" ("<name>"
    // takes one non-empty segment, "<path:name>" the non-empty rest); "" is the prefix itself.
    std::string pattern;
    RequestChecks checks;
    RouteHandler handler;
};

// An application mounted on the router.
class WebApp {
  public:
    virtual ~WebApp() = default;
    virtual std::vector<Route> routes() = 0;
    // Whether the server must stay even when idle (a book is open).
    virtual bool is_busy() const { return false; }
};

class Router {
  public:
    explicit Router(ServerIdentity identity);
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // `prefix` starts and ends with "/" ("/web_viewer/"); its routes are matched below it.
    void mount(std::string prefix, std::shared_ptr<WebApp> app);
    // A route of the root application; its pattern is matched below "/".
    void add_route(Route route);

    const ServerIdentity& identity() const { return identity_; }
    bool is_busy() const;
    // When the last request arrived (the router's creation before the first).
    std::chrono::steady_clock::time_point last_request() const;

    // Answers one request: 400 for a foreign Host, 404 when no route matches, 405 when only the
    // method differs, the route's refusals, then its handler.
    void dispatch(const httplib::Request& request, httplib::Response& response) const;

    // Hands every request of `server` to dispatch, caps bodies (413) and slow clients, and
    // answers errors and handler exceptions in plain text (never echoing the request).
    void install(httplib::Server& server) const;

    // Largest request body accepted.
    static constexpr std::size_t kPayloadMaxLength = 1 << 20;

  private:
    struct Mounted {
        std::string prefix;
        std::shared_ptr<WebApp> app;
        std::vector<Route> routes;
    };
    ServerIdentity identity_;
    std::vector<Mounted> mounted_;
    mutable std::atomic<std::chrono::steady_clock::rep> last_request_;
};

// The Router that sent "local_server/booting": its receivers mount on it.
//
//     signals::local_server_booting.connect_strong([](signals::Sender sender) {
//         booting_router(sender).mount("/example/", std::make_shared<ExampleApp>());
//     });
inline Router& booting_router(const void* sender) {
    return *const_cast<Router*>(static_cast<const Router*>(sender));
}

}  // namespace lexivore::local_server
