// The add request on the local server: the route its booting receiver mounts, and the reader's
// side that finds the server (starting it when needed) and posts to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lexivore/document/document_uri.h"
#include "lexivore/local_server/router.h"

namespace lexivore::bookshelf {

// POST ADD_TO_BOOKSHELF_URL_PREFIX behind the checks for our own processes (Host, JSON body,
// Origin, token).
void _add_document_index_endpoint(local_server::Router& router);

// Discovers the local server and posts the add request with its token. Blocking (it may start
// the server): run it on a worker thread. Raises when no server can be reached.
void issue_add_document_request(const document::DocumentUri& document_uri,
                                const std::optional<std::string>& category_name = std::nullopt,
                                const std::vector<std::string>& tags_names = {}, bool should_add_to_fts = true,
                                const std::optional<std::filesystem::path>& database_file = std::nullopt);

}  // namespace lexivore::bookshelf
