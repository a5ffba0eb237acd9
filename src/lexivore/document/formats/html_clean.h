// The clean view of an HTML page: its main content alone, headed by its title.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lexivore/concurrency/concurrency_process.h"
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

// The clean view's worker task: the HTML in, one item out: the clean page's HTML, then title,
// author, publisher and publication_year.
inline constexpr WorkerTask<std::vector<std::string>(std::string)> kHtmlCleanViewTask{"html-clean-view"};
inline constexpr const char* kHtmlCleanViewProcessName = "html-clean-view";
Generator<std::vector<std::string>> html_clean_view_task(std::string html);

// Registers the worker tasks of the HTML formats. Every kind of process runs it at start
// (worker children too), so a process that has registered may hand the task to a child.
void register_html_worker_tasks();

// get_clean_html as the clean view runs it: in a short-lived worker child, since the extractor
// needs time and memory the reading process should not pay for, once the tasks are registered
// in this process; in this process before that.
CleanPage extract_clean_page(std::string_view html);

}  // namespace lexivore::document::formats
