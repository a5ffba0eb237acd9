/*
 * Carries an add request from a reader to the local server and checks it there.
 * issue_add_document_request builds the JSON body and posts it. add_to_bookshelf_view turns that
 * body into an AddDocumentJob, checks the document from the cheapest test to the dearest, and puts
 * the job in the queue as its last step. The add itself runs later, so a 200 means that the job
 * was accepted, not that the book is on the shelf.
 */
#include "lexivore/bookshelf/bookshelf_add_request.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lexivore/bookshelf/bookshelf_database.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/format_registry.h"
#include "lexivore/document/kv_cache.h"
#include "lexivore/http_tools/http_request.h"
#include "lexivore/logger.h"
#include "lexivore/reader/reader_uri_resolver.h"

namespace lexivore::bookshelf {

namespace {

auto logger() { return get_logger("bookshelf.add_request"); }

BookshelfViewAnswer plain(int status, std::string text) { return {status, "text/plain; charset=utf-8", std::move(text)}; }

BookshelfViewAnswer bad_body(std::string_view why) { return plain(400, fmt::format("Invalid request body: {}", why)); }

}  // namespace

// The form that queues on the process executor; the other overload takes the queue as an argument
// and holds all the checks.
BookshelfViewAnswer add_to_bookshelf_view(std::string_view body) {
    return add_to_bookshelf_view(body, [](AddDocumentJob job) {
        return local_bookshelf_process_executor().submit(std::move(job));
    });
}

BookshelfViewAnswer add_to_bookshelf_view(std::string_view body, const AddDocumentQueue& queue) {
    // The limit is 1 << 20, that is 1048576 bytes: a body of exactly that size is still parsed,
    // one byte more gets 413.
    if (body.size() > kMaxAddRequestBodySize) return plain(413, "Request body too large");
    // With exceptions off, malformed JSON gives a discarded value, which the next line answers
    // with 400.
    const auto request = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded() || !request.is_object()) return bad_body("not a JSON object");

    AddDocumentJob job;
    const auto uri_member = request.find("document_uri");
    if (uri_member == request.end() || !uri_member->is_string()) return bad_body("document_uri must be a string");
    const std::string doc_uri = uri_member->get<std::string>();
    job.document_uri = doc_uri;
    // An absent category and a null one mean the same and leave job.category as it was; the tags
    // below follow the same rule.
    if (const auto m = request.find("category"); m != request.end() && !m->is_null()) {
        if (!m->is_string()) return bad_body("category must be a string or null");
        job.category = m->get<std::string>();
    }
    if (const auto m = request.find("tags"); m != request.end() && !m->is_null()) {
        if (!m->is_array()) return bad_body("tags must be an array of strings");
        for (const auto& tag : *m) {
            if (!tag.is_string()) return bad_body("tags must be an array of strings");
            job.tags.push_back(tag.get<std::string>());
        }
    }
    // Unlike the members above, null is refused here. An absent member keeps the job's default.
    if (const auto m = request.find("should_add_to_fts"); m != request.end()) {
        if (!m->is_boolean()) return bad_body("should_add_to_fts must be a boolean");
        job.should_add_to_fts = m->get<bool>();
    }
    if (const auto m = request.find("database_file"); m != request.end() && !m->is_null() && !m->is_string()) {
        return bad_body("database_file must be a string");
    }
    // The client's database_file is not used: the server writes its own file.
    job.database_file = bookshelf_database_file().string();

    const std::string failed = fmt::format("Failed to open document: {}", doc_uri);
    document::DocumentUri uri;
    try {
        uri = document::DocumentUri::from_uri_string(doc_uri);
    } catch (const std::exception& error) {
        log_exception(*logger(), failed, error);
        return plain(400, failed);
    }
    // By format first: an internal document (a web page) is never opened, so never fetched.
    const auto format = document::get_document_class_given_format(uri.format);
    if (format && format->is_internal) {
        return plain(400, fmt::format("Document is an internal document: {}", doc_uri));
    }
    // The error_code form of is_regular_file answers false instead of throwing when the path
    // cannot be examined, so that case gets the same 400.
    std::error_code ec;
    if (!format || !std::filesystem::is_regular_file(uri.path, ec)) {
        // A FIFO or a device would hang the read; a missing file cannot open.
        logger()->error("{} (not a regular file)", failed);
        return plain(400, failed);
    }
    try {
        // The document is opened here just to see that it opens, so its parsed form is kept out of
        // the cache.
        document::CacheWritesSuspended no_cache_writes;
        auto [document, asked] = UriResolver(uri).read_document();
        // Asked again of the opened document, because the check above knew only the format named
        // in the URI.
        const bool internal = document->info().is_internal;
        // Closed before either answer; the queued job carries the URI and not this object.
        document->close();
        if (internal) return plain(400, fmt::format("Document is an internal document: {}", doc_uri));
    } catch (const std::exception& error) {
        log_exception(*logger(), failed, error);
        return plain(400, failed);
    }
    // `job` is moved away here, so the answer below is built from doc_uri.
    if (!queue(std::move(job))) return plain(503, "The bookshelf is shutting down");
    nlohmann::ordered_json answer;
    answer["status"] = "OK";
    answer["document_uri"] = doc_uri;
    return {200, "application/json", answer.dump()};
}

void issue_add_document_request(std::string_view netloc, std::string_view token,
                                const document::DocumentUri& document_uri,
                                const std::optional<std::string>& category_name,
                                const std::vector<std::string>& tags_names, bool should_add_to_fts,
                                const std::optional<std::filesystem::path>& database_file) {
    nlohmann::ordered_json body;
    body["document_uri"] = document_uri.to_uri_string();
    // A missing category is sent as an explicit null, which the view reads as no category.
    body["category"] = category_name ? nlohmann::ordered_json(*category_name) : nlohmann::ordered_json(nullptr);
    body["tags"] = tags_names;
    body["database_file"] = database_file.value_or(DEFAULT_BOOKSHELF_DATABASE_FILE()).string();
    body["should_add_to_fts"] = should_add_to_fts;
    http_tools::HttpRequest request;
    request.method = http_tools::HttpMethod::Post;
    request.url = fmt::format("http://{}{}", netloc, ADD_TO_BOOKSHELF_URL_PREFIX);
    request.headers[std::string(kLocalServerTokenHeader)] = std::string(token);
    request.body = http_tools::RequestBody{body.dump(), "application/json"};
    // The view opens the document before it answers, so the time limit has to cover a slow open
    // too.
    request.total_timeout = std::chrono::seconds(60);
    // A refusal such as 400 or 503 should come back as a response, so that its status and text
    // reach the log line below.
    request.accept_error_status = true;
    auto response = http_tools::send(request);
    const int status = response.status();
    logger()->debug("Add document to local bookshelf response: {}, {}", status, response.get_text());
}

}  // namespace lexivore::bookshelf
