// The add request between a reader and the local server: the client that posts it, and the
// view that checks its body and queues the work. The server mounts the view at
// ADD_TO_BOOKSHELF_URL_PREFIX behind its own Host, JSON and token checks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/bookshelf/bookshelf_executor.h"
#include "lexivore/document/document_uri.h"
#include "lexivore/local_server/request_checks.h"

namespace lexivore::bookshelf {

inline constexpr std::string_view ADD_TO_BOOKSHELF_URL_PREFIX = "/add-to-bookshelf";
// The header that carries the local server's token.
inline constexpr std::string_view kLocalServerTokenHeader = local_server::kTokenHeader;
// An add request is a URI and a few names; anything bigger is refused unread.
inline constexpr std::size_t kMaxAddRequestBodySize = 1 << 20;

struct BookshelfViewAnswer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
};

// Queues one add; false when the pool no longer takes work.
using AddDocumentQueue = std::function<bool(AddDocumentJob)>;

// The request body (JSON text) to the answer. Every refusal is text/plain and names the URI as
// it was received. Checks the body, refuses internal formats before anything is opened (a web
// page would be fetched), opens the document once to see that it opens (and closes it), then
// queues the add on the process pool.
BookshelfViewAnswer add_to_bookshelf_view(std::string_view body);
BookshelfViewAnswer add_to_bookshelf_view(std::string_view body, const AddDocumentQueue& queue);

// POSTs the add request to the local server at `netloc` ("127.0.0.1:port") with its token and
// logs the answer. Blocking: run it on a worker thread. Raises when the server is unreachable.
void issue_add_document_request(std::string_view netloc, std::string_view token,
                                const document::DocumentUri& document_uri,
                                const std::optional<std::string>& category_name = std::nullopt,
                                const std::vector<std::string>& tags_names = {}, bool should_add_to_fts = true,
                                const std::optional<std::filesystem::path>& database_file = std::nullopt);

}  // namespace lexivore::bookshelf
