// The HTML-to-text renderer: lays a parsed HTML tree out as plain text by the elements' usual
// display roles and reports where chosen elements landed in that text.
//
// Layout: block elements start and end lines; inline elements add nothing around their text;
// runs of white space are one blank (kept verbatim inside pre, listing, xmp, plaintext and
// textarea); list items start with "* " or "1. "; a table row is one line whose cells are parted
// by a tab; hidden elements (head, script, style, template, the hidden attribute, ...) give
// nothing. Separators are written lazily, so no range ever starts or ends with the blanks and
// line breaks around its element.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libxml/tree.h>

namespace lexivore::structured_text {

// One of three forms: "h1" (elements of that name), "#aria-role=heading" (any element whose
// attribute has that value), "a#href" (elements of that name that carry the attribute).
struct HtmlSelector {
    std::string name;
    std::string attribute;
    std::string value;
    bool has_value = false;

    // ValueError for a text of none of the three forms.
    static HtmlSelector parse(std::string_view selector);
    bool matches(const xmlNode* element) const;
};

struct HtmlRenderOptions {
    // Images as their alternative text.
    bool display_images = false;
    // With images shown, an alternative text equal to the one just written is left out.
    bool deduplicate_captions = false;
    // Link targets in parentheses after the link's text.
    bool display_links = false;
    // (selector, label): every element a selector matches is reported with the label, once per
    // label.
    std::vector<std::pair<std::string, int>> annotation_rules;
};

struct HtmlAnnotation {
    std::size_t start = 0;
    std::size_t stop = 0;
    int label = 0;
    friend bool operator==(const HtmlAnnotation&, const HtmlAnnotation&) = default;
};

// Where an element's text landed: [start, stop). An element that wrote no text gets the position
// of the next text written after it (or the end of the text), with has_text false.
struct HtmlElementSpan {
    std::size_t start = 0;
    std::size_t stop = 0;
    bool has_text = false;
};

class HtmlRenderHook {
public:
    virtual ~HtmlRenderHook() = default;
    // Called once per rendered element after everything inside it; elements without text are
    // called once their position is known (before the text that follows them).
    virtual void on_element(const xmlNode* element, const HtmlElementSpan& span) = 0;
};

struct HtmlRenderResult {
    std::u32string text;
    // In the order the elements end.
    std::vector<HtmlAnnotation> annotations;
};

// root: a document or an element (rendered as if it were the whole page).
HtmlRenderResult render_html(const xmlNode* root, const HtmlRenderOptions& options, HtmlRenderHook* hook = nullptr);

}  // namespace lexivore::structured_text
