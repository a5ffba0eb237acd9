/*
 * Turns a page's HTML into a clean page with its title and main content, either in the calling
 * process or in a worker child. Until register_html_worker_tasks has run in this process,
 * extract_clean_page calls get_clean_html directly; after that it hands the HTML to the task. The
 * task runs the same function and sends the result back as a flat list of strings, which
 * from_record turns into a CleanPage again.
 */
#include "lexivore/document/formats/html_clean.h"

#include <atomic>
#include <optional>

#include "lexivore/document/formats/html_main_content.h"
#include "lexivore/errors.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/html.h"

namespace lexivore::document::formats {

namespace {

std::atomic<bool> g_tasks_registered{false};

std::vector<std::string> to_record(CleanPage page) {
    return {std::move(page.html), std::move(page.metadata.title), std::move(page.metadata.author),
            std::move(page.metadata.publisher), std::move(page.metadata.publication_year)};
}

CleanPage from_record(std::vector<std::string> record) {
    // Position alone ties a string to its field, so the order here must match to_record's; a new
    // field has to be added in both and in this size check.
    if (record.size() != 5) throw RuntimeError("Unexpected clean view record");
    CleanPage page;
    page.html = std::move(record[0]);
    page.metadata.title = std::move(record[1]);
    page.metadata.author = std::move(record[2]);
    page.metadata.publisher = std::move(record[3]);
    page.metadata.publication_year = std::move(record[4]);
    return page;
}

}  // namespace

CleanPage get_clean_html(std::string_view html) {
    const structured_text::HtmlTree tree = structured_text::parse_html_tree(structured_text::normalize_html(html));
    MainContent content = extract_main_content(tree.get());
    if (content.title.empty()) {
        if (const xmlNode* head = structured_text::find_first_element(reinterpret_cast<const xmlNode*>(tree.get()), "head")) {
            if (const xmlNode* title = structured_text::find_child_element(head, "title")) {
                content.title = structured_text::collapsed_text(title);
            }
        }
    }
    CleanPage page;
    page.metadata.title = content.title;
    page.metadata.author = content.author;
    page.metadata.publisher = content.site_name;
    page.metadata.publication_year = content.date;
    // The title is plain text and must be escaped; content.html is markup already and goes in as
    // it is.
    page.html = "<html><body><h1>" + utils::escape_html(content.title) + "</h1>" + content.html + "</body></html>";
    return page;
}

// Takes the string by value so that the coroutine's frame owns it.
Generator<std::vector<std::string>> html_clean_view_task(std::string html) {
    co_yield to_record(get_clean_html(html));
}

void register_html_worker_tasks() {
    register_worker_task(kHtmlCleanViewTask, &html_clean_view_task);
    // Set after the registration, so a thread that sees true finds the task registered.
    g_tasks_registered = true;
}

CleanPage extract_clean_page(std::string_view html) {
    if (!g_tasks_registered) return get_clean_html(html);
    QueueProcess<std::vector<std::string>> process(kHtmlCleanViewTask(std::string(html)), kHtmlCleanViewProcessName);
    std::optional<CleanPage> page;
    for (auto&& record : process.iter_queue()) {
        if (!page) page = from_record(std::move(record));
    }
    if (!page) throw RuntimeError("The clean view process ended without a result");
    return std::move(*page);
}

}  // namespace lexivore::document::formats
