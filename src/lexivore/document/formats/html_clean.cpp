#include "lexivore/document/formats/html_clean.h"

#include "lexivore/document/formats/html_main_content.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/html.h"

namespace lexivore::document::formats {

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
    page.html = "<html><body><h1>" + utils::escape_html(content.title) + "</h1>" + content.html + "</body></html>";
    return page;
}

CleanPage extract_clean_page(std::string_view html) { return get_clean_html(html); }

}  // namespace lexivore::document::formats
