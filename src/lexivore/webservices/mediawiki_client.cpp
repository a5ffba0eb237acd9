/*
 * Queries a MediaWiki site's API and turns its JSON answers into pages and title lists. The
 * constructor forms the endpoint from the pattern and the language, checks it and fetches the site
 * information, so a constructed client has completed one exchange. Later requests also go through
 * call(), which adds the format parameters and turns an error answer into an exception. page() may
 * need up to three requests: a search for the title, the page itself, and the links if it is a
 * disambiguation page.
 */
#include "lexivore/webservices/mediawiki_client.h"

#include <nlohmann/json.hpp>

#include "lexivore/document/link_check.h"
#include "lexivore/http_tools/http_request.h"

namespace lexivore::webservices {
namespace {
using nlohmann::json;

// A missing key, a value of another type and a JSON value that is not an object all give an empty
// string, so callers test for emptiness where they need the text.
std::string text_or_empty(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The returned reference points into the argument, so callers keep the whole answer in a named
// variable while they use a part of it.
const json& require(const json& object, const char* key) {
    if (!object.is_object() || !object.contains(key)) {
        throw ValueError(std::string("The MediaWiki answer has no ") + key);
    }
    return object.at(key);
}
}  // namespace

DisambiguationError::DisambiguationError(std::string title, std::vector<std::string> options)
    : LookupError("\"" + title + "\" may refer to several pages"), options_(std::move(options)) {}

MediaWikiClient::MediaWikiClient(std::string language, MediaWikiOptions options)
    : language_(std::move(language)), options_(std::move(options)) {
    endpoint_ = options_.endpoint_pattern;
    const auto at = endpoint_.find("{code}");
    // Only the first "{code}" is replaced, and 6 is its length: with "de" the host in the default
    // pattern begins with "de.".
    if (at != std::string::npos) endpoint_.replace(at, 6, language_);
    // Checked after the substitution, so that the test covers the language part too, and before
    // the first request.
    if (!document::allowed_fetch_url(endpoint_)) throw ValueError("Refused MediaWiki endpoint " + endpoint_);
    const json info = call({{"action", "query"}, {"meta", "siteinfo"}});
    siteinfo_ = std::make_shared<json>(require(require(info, "query"), "general"));
}

const json& MediaWikiClient::siteinfo() const { return *siteinfo_; }

json MediaWikiClient::call(const std::vector<std::pair<std::string, std::string>>& params) const {
    http_tools::FormFields form;
    form.fields = params;
    form.fields.emplace_back("format", "json");
    // Version 2 gives pages as an array and flags such as "missing" as booleans, which page() and
    // disambiguation_links() rely on.
    form.fields.emplace_back("formatversion", "2");
    http_tools::HttpRequest request;
    request.url = endpoint_ + "?" + http_tools::encode_form(form);
    request.connect_timeout = options_.connect_timeout;
    request.stall_timeout = options_.stall_timeout;
    request.total_timeout = options_.total_timeout;
    request.retry.max_attempts = 1;  // a lookup the user waits for: one try, then the message
    request.cancellation = options_.cancellation;
    auto response = http_tools::send(request);
    json answer = response.get_json();
    // MediaWiki can report an error inside an otherwise successful HTTP response. Open search
    // answers are arrays, hence the is_object test.
    if (answer.is_object() && answer.contains("error")) {
        throw ConnectionError("MediaWiki error: " + answer["error"].dump());
    }
    return answer;
}

MediaWikiPage MediaWikiClient::page(const std::string& term, bool auto_suggest) {
    std::string title = term;
    if (auto_suggest) {
        const json found = call({{"action", "query"},
                                 {"list", "search"},
                                 {"srsearch", term},
                                 {"srlimit", "1"},
                                 {"srinfo", "suggestion"},
                                 {"srprop", ""}});
        const json& query = require(found, "query");
        const json& results = require(query, "search");
        if (!results.is_array()) throw ValueError("The MediaWiki search results are not a list");
        std::string suggestion;
        if (const auto info = query.find("searchinfo"); info != query.end() && info->is_object()) {
            suggestion = text_or_empty(*info, "suggestion");
        }
        if (!results.empty()) {
            title = text_or_empty(results.at(0), "title");
        } else if (!suggestion.empty()) {
            title = suggestion;
        } else {
            throw PageNotFound("No page for " + term);
        }
        // text_or_empty hides a missing title, so it is caught here before an empty one is
        // queried.
        if (title.empty()) throw ValueError("A MediaWiki search result has no title");
    }
    const json answer = call({{"action", "query"},
                              {"prop", "extracts|pageprops|info"},
                              {"exintro", "1"},
                              {"explaintext", "1"},
                              {"redirects", "1"},
                              {"inprop", "url"},
                              {"ppprop", "disambiguation"},
                              {"titles", title}});
    const json& pages = require(require(answer, "query"), "pages");
    if (!pages.is_array() || pages.empty() || !pages.at(0).is_object()) throw ValueError("No page in the answer");
    const json& page = pages.at(0);
    // A title that does not exist still yields an entry in pages, marked as missing; a malformed
    // one is marked as invalid.
    if (page.value("missing", false) || page.value("invalid", false)) throw PageNotFound("No page for " + title);
    const std::string page_title = text_or_empty(page, "title");
    // Only the presence of the key counts, not its value. The links take another request, and if
    // that fails its error is thrown instead of DisambiguationError.
    if (const auto props = page.find("pageprops"); props != page.end() && props->contains("disambiguation")) {
        throw DisambiguationError(page_title, disambiguation_links(page_title));
    }
    MediaWikiPage result{page_title, text_or_empty(page, "extract"), text_or_empty(page, "fullurl")};
    if (result.title.empty() || result.url.empty()) throw ValueError("The page has no title or address");
    return result;
}

std::vector<std::string> MediaWikiClient::disambiguation_links(const std::string& title) const {
    const json answer = call({{"action", "query"},
                              {"prop", "links"},
                              {"plnamespace", "0"},
                              {"pllimit", "max"},
                              {"titles", title}});
    std::vector<std::string> titles;
    const json& pages = require(require(answer, "query"), "pages");
    // An answer without pages or links is no error here: page() still throws DisambiguationError,
    // with an empty list of options.
    if (!pages.is_array() || pages.empty()) return titles;
    const auto links = pages.at(0).find("links");
    if (links == pages.at(0).end() || !links->is_array()) return titles;
    for (const auto& link : *links) {
        if (const std::string t = text_or_empty(link, "title"); !t.empty()) titles.push_back(t);
    }
    return titles;
}

std::vector<std::string> MediaWikiClient::opensearch(const std::string& term, int limit) {
    const json answer = call({{"action", "opensearch"},
                              {"search", term},
                              {"limit", std::to_string(limit)},
                              {"namespace", "0"},
                              {"redirects", "resolve"}});
    // An open search answer is an array with the term first and the list of titles second, so
    // require() does not apply.
    if (!answer.is_array() || answer.size() < 2 || !answer.at(1).is_array()) {
        throw ValueError("The open search answer is not a list");
    }
    std::vector<std::string> titles;
    for (const auto& title : answer.at(1)) {
        if (title.is_string()) titles.push_back(title.get<std::string>());
    }
    return titles;
}

}  // namespace lexivore::webservices
