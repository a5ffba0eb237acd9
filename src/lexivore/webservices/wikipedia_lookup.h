// Looking a term up on Wikipedia: a definition, several candidate articles, or nothing.
// Transport failures are ConnectionError; other faults of the answer are ValueError.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lexivore/webservices/mediawiki_client.h"

namespace lexivore::webservices {

struct WikipediaDefinition {
    std::string title;
    std::string summary;
    std::string url;
};

struct MultipleMatches {
    std::vector<std::string> options;
    std::string language;
};

struct NoMatches {
    std::string term;
    // "No results for the term `{term}`" (for the log).
    std::string message() const;
};

using WikipediaResult = std::variant<WikipediaDefinition, MultipleMatches, NoMatches>;

// `options` carries the endpoint and the lookup's cancellation; the language code must come
// from get_wikipedia_languages().
WikipediaResult define_term_using_wikipedia(const std::string& term, const std::string& language,
                                            MediaWikiOptions options = {});

// The language codes of resources/Wikipedia.languages.txt, trimmed, read once.
const std::vector<std::string>& get_wikipedia_languages();

// The code preselected for a lookup: the parent locale of the document's language when listed,
// else that of the interface language, else "en".
std::string preselected_wikipedia_language(const std::vector<std::string>& languages,
                                           const std::optional<std::string>& document_language,
                                           const std::string& ui_language);

// The endpoint pattern: Wikipedia's, or in test builds the loopback endpoint "wikipedia"
// followed by "/{code}/w/api.php".
std::string wikipedia_endpoint_pattern();

}  // namespace lexivore::webservices
