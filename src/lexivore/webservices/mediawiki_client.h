// A small MediaWiki API client: the site information, a search with its suggestion, a page's
// plain-text introduction (redirects followed, disambiguation pages told apart) and open search.
// Requests go through http_tools with connect, stall and total time-outs and our user agent;
// only http and https endpoints are used. Transport failures and error answers are
// ConnectionError; an answer that is not the expected JSON is ValueError.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lexivore/concurrency/concurrency_token.h"
#include "lexivore/errors.h"

namespace lexivore::webservices {

inline constexpr const char* kWikipediaEndpointPattern = "https://{code}.wikipedia.org/w/api.php";

LEXIVORE_DEFINE_ERROR(PageNotFound, LookupError);

class DisambiguationError : public LookupError {
public:
    DisambiguationError(std::string title, std::vector<std::string> options);
    const std::vector<std::string>& options() const { return options_; }
    const char* type_name() const noexcept override { return "DisambiguationError"; }

private:
    std::vector<std::string> options_;
};

struct MediaWikiPage {
    std::string title;
    std::string summary;
    std::string url;
};

struct MediaWikiOptions {
    // "{code}" stands for the language code.
    std::string endpoint_pattern = kWikipediaEndpointPattern;
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds stall_timeout{15000};
    std::chrono::milliseconds total_timeout{30000};
    std::optional<CancellationToken> cancellation;
};

class MediaWikiClient {
public:
    // Queries the site information at once (ConnectionError when unreachable).
    MediaWikiClient(std::string language, MediaWikiOptions options = {});

    // The page for `term`: with auto-suggestion, the first search result or else the search's
    // suggestion is the title (PageNotFound when neither exists).
    MediaWikiPage page(const std::string& term, bool auto_suggest = true);
    // The titles of an open search, best first.
    std::vector<std::string> opensearch(const std::string& term, int limit = 10);

    const std::string& endpoint() const { return endpoint_; }
    const nlohmann::json& siteinfo() const;

private:
    nlohmann::json call(const std::vector<std::pair<std::string, std::string>>& params) const;
    std::vector<std::string> disambiguation_links(const std::string& title) const;

    std::string language_;
    MediaWikiOptions options_;
    std::string endpoint_;
    std::shared_ptr<nlohmann::json> siteinfo_;
};

}  // namespace lexivore::webservices
