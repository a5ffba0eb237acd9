/*
 * Joins both ends of the add request: the route hands the request body to add_to_bookshelf_view
 * and writes its answer back, and the client call looks up the server's address and token before
 * passing them to the overload that takes both.
 */
#include "lexivore/bookshelf/bookshelf_server_route.h"

#include <httplib.h>

#include "lexivore/bookshelf/bookshelf_add_request.h"
#include "lexivore/errors.h"
#include "lexivore/local_server/discovery.h"
#include "lexivore/local_server/request_checks.h"

namespace lexivore::bookshelf {

void _add_document_index_endpoint(local_server::Router& router) {
    // The path is registered without the prefix's first character; the prefix must not be empty,
    // or substr(1) throws.
    router.add_route({{"POST"},
                      std::string(ADD_TO_BOOKSHELF_URL_PREFIX.substr(1)),
                      local_server::RequestChecks::own_processes(),
                      [](local_server::RequestContext& context) {
                          const auto answer = add_to_bookshelf_view(context.request.body);
                          // Other content types are written directly, so that the view's own type
                          // reaches the client.
                          if (answer.content_type == "text/plain") {
                              local_server::send_text(context.response, answer.status, answer.body);
                          } else {
                              context.response.status = answer.status;
                              context.response.set_content(answer.body, answer.content_type);
                          }
                      }});
}

void issue_add_document_request(const document::DocumentUri& document_uri,
                                const std::optional<std::string>& category_name,
                                const std::vector<std::string>& tags_names, bool should_add_to_fts,
                                const std::optional<std::filesystem::path>& database_file) {
    const std::string netloc = local_server::get_local_server_netloc();
    // Read after the address, because finding the server may start it and the token has to be that
    // of the running server.
    const auto server = local_server::get_published_server();
    // The route checks the token, so a request without one is given up before it is posted.
    if (!server) throw RuntimeError("The local server published no token.");
    issue_add_document_request(netloc, server->token, document_uri, category_name, tags_names, should_add_to_fts,
                               database_file);
}

}  // namespace lexivore::bookshelf
