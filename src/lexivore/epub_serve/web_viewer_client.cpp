/*
 * Posts a book's path to the local server and turns the uid it answers into the viewer page's
 * address. Finding the server comes first, since that may start it; only then is its token read
 * for the request.
 */
#include "lexivore/epub_serve/web_viewer_client.h"

#include <chrono>

#include "lexivore/epub_serve/epub_serving_app.h"
#include "lexivore/errors.h"
#include "lexivore/http_tools/http_request.h"
#include "lexivore/local_server/request_checks.h"
#include "lexivore/logger.h"

namespace lexivore::epub_serve {

namespace {
spdlog::logger& log() {
    static const auto logger = get_logger("epub_serve");
    return *logger;
}
}  // namespace

std::string retreive_web_viewer_url(const std::string& filename,
                                    const local_server::DiscoveryOptions& discovery) {
    const std::string base =
        local_server::get_local_server_netloc(discovery) + std::string(EPUB_SERVE_APP_PREFIX);
    log().info("Web viewer base URL: {}", base);
    // Read after the netloc call, which may have just started the server; it can still vanish in
    // between, hence the ConnectionError.
    const auto server = local_server::get_published_server();
    if (!server) throw ConnectionError("The local server is gone");
    http_tools::HttpRequest request;
    request.method = http_tools::HttpMethod::Post;
    request.url = base + "open_epub";
    request.headers[std::string(local_server::kTokenHeader)] = server->token;
    request.body = http_tools::RequestBody::json({{"filename", filename}});
    // Unpacking a large book takes a while.
    request.total_timeout = std::chrono::minutes(5);
    auto answer = http_tools::send(request);
    const auto reply = answer.get_json();
    // A reply that is no object, lacks the key or holds a non-string becomes an empty uid, so the
    // one check below refuses them all.
    const auto uid =
        reply.is_object() && reply.contains("book_uid") && reply["book_uid"].is_string()
            ? reply["book_uid"].get<std::string>()
            : std::string();
    // Only 40 hexadecimal digits get past here, so the uid can join the query without escaping.
    if (!is_book_uid(uid)) throw ValueError("The local server answered no book uid");
    return base + "?epub=epubs/" + uid;
}

}  // namespace lexivore::epub_serve
