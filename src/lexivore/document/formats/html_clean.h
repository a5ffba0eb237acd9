// The clean view of an HTML page: its main content alone, headed by its title.
#pragma once

#include <string>
#include <string_view>

#include "lexivore/document/elements.h"

namespace lexivore::document::formats {

struct CleanPage {
    // "<html><body><h1>title</h1>main content</body></html>"; every heading of the content an h2.
    std::string html;
    // Title, author, site name as publisher and date as publication_year; empty when missing.
    BookMetadata metadata;
};

// The extractor over the normalised HTML. ValueError when the HTML is blank.
CleanPage get_clean_html(std::string_view html);

// get_clean_html as the clean view runs it. It runs in this process: the extractor walks the
// tree iteratively and bounds its own work, and there is no worker-process mechanism yet to
// move it into.
CleanPage extract_clean_page(std::string_view html);

}  // namespace lexivore::document::formats
