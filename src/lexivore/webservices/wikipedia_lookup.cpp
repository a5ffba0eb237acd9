/*
 * Looks a term up through MediaWikiClient and folds the outcome into one variant: a definition, a
 * list of candidates or no match. The helpers supply what a caller needs beforehand: the listed
 * language codes, the code to preselect and the endpoint pattern.
 */
#include "lexivore/webservices/wikipedia_lookup.h"

#include <algorithm>
#include <fstream>

#include "lexivore/i18n/locale_info.h"
#include "lexivore/paths.h"
#include "lexivore/test_hooks.h"

namespace lexivore::webservices {

std::string NoMatches::message() const { return "No results for the term `" + term + "`"; }

WikipediaResult define_term_using_wikipedia(const std::string& term, const std::string& language,
                                            MediaWikiOptions options) {
    MediaWikiClient client(language, std::move(options));
    try {
        const MediaWikiPage page = client.page(term, true);
        return WikipediaDefinition{page.title, page.summary, page.url};
    } catch (const DisambiguationError& error) {
        return MultipleMatches{error.options(), language};
    } catch (const PageNotFound&) {
        // A missing page is not yet a failure: a search for up to 10 titles offers candidates, and
        // only an empty answer becomes NoMatches. Exceptions of other types, and those thrown by
        // this search, go on to the caller.
        auto titles = client.opensearch(term, 10);
        if (!titles.empty()) return MultipleMatches{std::move(titles), language};
        return NoMatches{term};
    }
}

const std::vector<std::string>& get_wikipedia_languages() {
    // Filled on the first call and kept for the whole run; if the file cannot be opened, the list
    // stays empty.
    static const std::vector<std::string> languages = [] {
        std::vector<std::string> codes;
        std::ifstream in(resources_path() / "Wikipedia.languages.txt");
        std::string line;
        while (std::getline(in, line)) {
            const auto first = line.find_first_not_of(" \t\r\n");
            if (first == std::string::npos) continue;
            const auto last = line.find_last_not_of(" \t\r\n");
            // For "  en\r", first is 2 and last is 3, so two characters are kept: "en".
            codes.push_back(line.substr(first, last - first + 1));
        }
        return codes;
    }();
    return languages;
}

std::string preselected_wikipedia_language(const std::vector<std::string>& languages,
                                           const std::optional<std::string>& document_language,
                                           const std::string& ui_language) {
    const auto listed_parent = [&](const std::string& identifier) -> std::optional<std::string> {
        try {
            // An identifier that LocaleInfo rejects by throwing counts as not listed, so the next
            // choice is tried.
            const std::string code = i18n::LocaleInfo(identifier).language();
            if (std::find(languages.begin(), languages.end(), code) != languages.end()) return code;
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    if (document_language) {
        if (auto code = listed_parent(*document_language)) return *code;
    }
    if (auto code = listed_parent(ui_language)) return *code;
    // Returned without checking that `languages` contains it.
    return "en";
}

std::string wikipedia_endpoint_pattern() {
    if (const auto endpoint = test_hooks::cloud_endpoint("wikipedia")) return *endpoint + "/{code}/w/api.php";
    return kWikipediaEndpointPattern;
}

}  // namespace lexivore::webservices
