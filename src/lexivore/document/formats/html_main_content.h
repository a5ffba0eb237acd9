// The main-content extractor of the clean view: finds the article in a web page (scoring blocks
// by their text, commas and link density, after dropping navigation, asides, footers, forms and
// other boilerplate) and the page's metadata.
#pragma once

#include <string>

#include <libxml/tree.h>

namespace lexivore::document::formats {

struct MainContent {
    std::string title;
    std::string author;
    std::string site_name;
    // As the page gives it; an ISO date-time is cut to its date.
    std::string date;
    // The content as simple HTML: div, p, h2 (for every heading level), lists, tables, quotes,
    // pre, code, br, links (href only) and emphasis. Empty when the page has no text.
    std::string html;
};

MainContent extract_main_content(const xmlDoc* document);

}  // namespace lexivore::document::formats
