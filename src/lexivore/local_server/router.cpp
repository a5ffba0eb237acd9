/*
 * Leads each HTTP request to the handler of one route. install registers a catch-all handler that
 * calls dispatch, which walks the mounted prefixes from longest to shortest, matches the rest of
 * the path by segments, compares the method and lets admit_request decide before the handler runs.
 * The mount table has no lock while httplib answers on several threads, so mount and add_route
 * must be finished before serving starts; only the time of the last request changes later, and it
 * is atomic.
 */
#include "lexivore/local_server/router.h"

#include <httplib.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore::local_server {

namespace {
spdlog::logger& log() {
    // Fetched at the first message, not during static initialisation.
    static const auto logger = get_logger("local_server");
    return *logger;
}

// An empty path has no segments, which lets the pattern "" match the prefix itself. Empty segments
// are kept: "a/" gives "a" and "". The results are views into `path`, and match_pattern relies on
// that.
std::vector<std::string_view> split_segments(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.empty()) return segments;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        segments.push_back(
            path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

// Returns the placeholder values, or nothing when the path does not fit.
// "epubs/<book_uid>/<path:path>" against "epubs/42/img/a.png" gives book_uid "42" and path
// "img/a.png". An empty map is still a match, of a pattern without placeholders.
std::optional<std::map<std::string, std::string>> match_pattern(std::string_view pattern,
                                                                std::string_view path) {
    const auto wanted = split_segments(pattern);
    const auto given = split_segments(path);
    std::map<std::string, std::string> params;
    std::size_t i = 0;
    for (; i < wanted.size(); ++i) {
        const auto part = wanted[i];
        if (part.starts_with("<path:") && part.ends_with(">")) {
            if (i >= given.size()) return std::nullopt;
            // The segment points into `path`, so the distance between the pointers is its offset:
            // 9 for "img" in "epubs/42/img/a.png". The rest is taken from there with its slashes.
            const auto offset = static_cast<std::size_t>(given[i].data() - path.data());
            const auto rest = path.substr(offset);
            if (rest.empty()) return std::nullopt;
            params.emplace(std::string(part.substr(6, part.size() - 7)), std::string(rest));
            // Ends the match here, so pattern segments after a "<path:...>" are not looked at.
            return params;
        }
        if (i >= given.size()) return std::nullopt;
        if (part.starts_with("<") && part.ends_with(">")) {
            if (given[i].empty()) return std::nullopt;
            params.emplace(std::string(part.substr(1, part.size() - 2)), std::string(given[i]));
        } else if (part != given[i]) {
            return std::nullopt;
        }
    }
    // Segments left over in the path mean no match: "open_epub/" has an empty second one and does
    // not fit "open_epub".
    if (i != given.size()) return std::nullopt;
    return params;
}

std::string_view status_text(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 500:
            return "Internal Server Error";
        default:
            return "Error";
    }
}

// OPTIONS gets no such help as HEAD does: a route must name it or "*", or the answer is 405.
bool accepts_method(const Route& route, std::string_view method) {
    return std::any_of(route.methods.begin(), route.methods.end(), [&](const std::string& m) {
        return m == "*" || m == method || (method == "HEAD" && m == "GET");
    });
}
}  // namespace

const std::string& RequestContext::param(const std::string& name) const {
    // Static so that a reference can be returned for an unknown name; callers cannot tell that
    // from an empty value.
    static const std::string empty;
    const auto found = params.find(name);
    return found == params.end() ? empty : found->second;
}

Router::Router(ServerIdentity identity)
    : identity_(std::move(identity)),
      last_request_(std::chrono::steady_clock::now().time_since_epoch().count()) {}

// The atomic holds the clock's raw tick count; the same duration type turns it back without
// rounding.
std::chrono::steady_clock::time_point Router::last_request() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(last_request_.load()));
}

void Router::mount(std::string prefix, std::shared_ptr<WebApp> app) {
    // dispatch compares plain text, so the closing slash keeps "/web/" from also catching
    // "/web_viewer/x".
    if (!prefix.starts_with('/') || !prefix.ends_with('/')) {
        throw ValueError("A mount prefix starts and ends with '/': " + prefix);
    }
    // Asked for once, before `app` is moved away: routes an application adds later are not seen.
    // `app` must not be null.
    auto routes = app->routes();
    mounted_.push_back({std::move(prefix), std::move(app), std::move(routes)});
    // The longest prefix is tried first, so that "/" never hides a mounted application.
    std::stable_sort(mounted_.begin(), mounted_.end(), [](const Mounted& a, const Mounted& b) {
        // The stable sort leaves prefixes of equal length in mounting order, so the earlier one is
        // tried first.
        return a.prefix.size() > b.prefix.size();
    });
}

void Router::add_route(Route route) {
    // The entry for single routes is the "/" without an application; an application mounted at "/"
    // keeps its own entry.
    auto root = std::find_if(mounted_.begin(), mounted_.end(),
                             [](const Mounted& m) { return m.prefix == "/" && !m.app; });
    if (root == mounted_.end()) {
        // Needs no sorting: no prefix is shorter than "/", so the end is its place.
        mounted_.push_back({"/", nullptr, {}});
        root = std::prev(mounted_.end());
    }
    root->routes.push_back(std::move(route));
}

bool Router::is_busy() const {
    // The entry for single routes has no application and is passed over.
    return std::any_of(mounted_.begin(), mounted_.end(),
                       [](const Mounted& m) { return m.app && m.app->is_busy(); });
}

void Router::dispatch(const httplib::Request& request, httplib::Response& response) const {
    // Set before the checks, so a refused request also puts off the idle shutdown.
    last_request_ = std::chrono::steady_clock::now().time_since_epoch().count();
    response.set_header("X-Content-Type-Options", "nosniff");
    // Checked before the search, so that a foreign Host cannot learn from 404 or 405 which routes
    // exist.
    if (!is_allowed_host(request.get_header_value("Host"), identity_.port)) {
        send_text(response, 400, "Unknown host");
        return;
    }
    // The path arrives decoded once; it is never decoded again. A NUL byte names no file.
    const std::string& path = request.path;
    if (path.find('\0') != std::string::npos) {
        send_text(response, 400, "Bad path");
        return;
    }
    bool method_differs = false;
    for (const auto& mounted : mounted_) {
        // A prefix whose routes do not fit does not end the search; shorter ones, down to "/",
        // still get their turn.
        if (!path.starts_with(mounted.prefix)) continue;
        const std::string_view relative = std::string_view(path).substr(mounted.prefix.size());
        for (const auto& route : mounted.routes) {
            auto params = match_pattern(route.pattern, relative);
            if (!params) continue;
            if (!accepts_method(route, request.method)) {
                // Only remembered: a later route may have the same pattern and take this method.
                method_differs = true;
                continue;
            }
            // The refusal is already written, and no further route is tried.
            if (!admit_request(request, response, identity_, route.checks)) return;
            // Holds references to the request and response, so a handler must not keep the context
            // after it returns.
            RequestContext context{request, response, std::move(*params), *this};
            route.handler(context);
            return;
        }
    }
    if (method_differs) {
        send_text(response, 405, "Method Not Allowed");
    } else {
        send_text(response, 404, "Not Found");
    }
}

void Router::install(httplib::Server& server) const {
    // Captures `this`: the Router must outlive the server's use of these handlers.
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    // httplib also sends HEAD requests here, so they need no registration of their own.
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // 1 << 20 is 1,048,576 bytes.
    server.set_payload_max_length(kPayloadMaxLength);
    // Headers and body leave in separate writes: without this, each answer on a kept-alive
    // connection waits for the client's delayed acknowledgement.
    server.set_tcp_nodelay(true);
    // Seconds, then microseconds: ten seconds here and for writes.
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    server.set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
            try {
                // Rethrowing is how the type behind an exception_ptr is found; what does not
                // derive from std::exception ends in the second catch.
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& e) {
                log_exception(log(), "Failed to answer " + request.method + " " + request.path, e);
            } catch (...) {
                log().error("Failed to answer {} {}", request.method, request.path);
            }
            // The details stay in the log; the client gets a fixed text.
            send_text(response, 500, "Internal Server Error");
        });
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            // httplib calls this for each error status, including those dispatch has answered; a
            // body already written is kept, and an empty one gets the standard text.
            if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            send_text(response, response.status, status_text(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
}

}  // namespace lexivore::local_server
