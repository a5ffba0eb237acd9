/*
 * Finds the article in a parsed HTML page by scoring its elements, and writes it out as simplified
 * HTML along with title, author, site name and date. Extractor works in passes over a tree it does
 * not change: elements to leave out are noted in removed_, text counts go to stats_ and container
 * scores to scores_, for later passes to read. The best container and fitting siblings become the
 * parts, which are cleaned of junk and then serialized. Dropping an element adds just that element
 * to removed_, not its descendants, so a walk must skip the subtree itself.
 */
#include "lexivore/document/formats/html_main_content.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "lexivore/structured_text/html_parser_sanitize.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/text.h"

namespace lexivore::document::formats {

namespace {

using structured_text::attribute;
using structured_text::collapsed_text;
using structured_text::has_attribute;
using structured_text::is_element;
using structured_text::next_in_tree;
using structured_text::node_name;

// Ancestors looked at when a test needs them; deeper nesting is not worth the time.
constexpr int kAncestorLimit = 64;
// JSON-LD blocks larger than this are not metadata.
constexpr std::size_t kMaxJsonLdSize = 1u << 20;

// Plain substring test, so a needle also matches inside a longer word: "nav" matches "navigation"
// and "foot" matches "footer". Callers must pass lower-case text, as the needles are in lower
// case.
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return haystack.find(needle) != std::string_view::npos; });
}

bool is_heading(std::string_view name) {
    return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Counts runs of characters other than the space, which suits collapsed text. A lone sign counts
// as a word, so "Bread & butter" has 3.
std::size_t word_count(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (char c : text) {
        const bool space = c == ' ';
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    return words;
}

// Class and id of an element, lower-cased, for the name tests below.
std::string class_and_id(const xmlNode* element) {
    // The space between class and id keeps a name from being matched across the two.
    std::string names = attribute(element, "class").value_or("");
    names.push_back(' ');
    names += attribute(element, "id").value_or("");
    return utils::ascii_lower(names);
}

// Names that mark page furniture rather than the article.
bool has_boilerplate_name(std::string_view names) {
    return contains_any(names, {"advert", "ad-slot", "ads-", "banner", "breadcrumb", "comment", "consent", "cookie",
                                "disqus", "footer", "masthead", "menu", "modal", "navbar", "nav-", "newsletter",
                                "pagination", "popup", "promo", "related", "share", "sharing", "sidebar", "signup",
                                "skip-link", "social", "sponsor", "subscribe", "toolbar", "widget", "login",
                                "recommend", "trending"});
}

// Names that mark the article; they win over boilerplate names on the same element.
bool has_article_name(std::string_view names) {
    return contains_any(names, {"article", "content", "main", "story", "post", "entry", "prose", "text", "body"});
}

// Positive for likely article containers, negative for likely furniture.
int class_weight(const xmlNode* element) {
    // Each attribute gives at most 25 points either way however many names it holds, so the result
    // lies between -50 and 50. Class "article-body" gives 25, "sidebar" gives -25, and a value
    // with names of both kinds, such as "post-footer", gives 0.
    int weight = 0;
    for (std::string_view attr : {"class", "id"}) {
        const std::string value = utils::ascii_lower(attribute(element, attr).value_or(""));
        if (value.empty()) continue;
        if (contains_any(value, {"hidden", "banner", "comment", "foot", "masthead", "meta", "outbrain", "promo",
                                 "related", "share", "sidebar", "sponsor", "shopping", "tags", "tool", "widget",
                                 "social", "nav", "menu", "ad-", "popup", "cookie"})) {
            weight -= 25;
        }
        if (contains_any(value, {"article", "body", "content", "entry", "main", "page", "post", "text", "blog",
                                 "story", "prose"})) {
            weight += 25;
        }
    }
    return weight;
}

// Starts at the parent, so the node's own name does not count, and gives false when there is no
// match among the first 64 ancestors.
bool has_ancestor_named(const xmlNode* node, std::initializer_list<std::string_view> names) {
    int depth = 0;
    for (const xmlNode* a = node->parent; a != nullptr && depth < kAncestorLimit; a = a->parent, ++depth) {
        const std::string_view name = node_name(a);
        if (std::find(names.begin(), names.end(), name) != names.end()) return true;
    }
    return false;
}

// The date part of an ISO date-time ("2024-03-05T10:00:00Z" -> "2024-03-05").
std::string date_only(std::string text) {
    const auto digit = [&](std::size_t i) { return i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); };
    // The size test comes first, so the fixed positions 4, 7 and 10 exist. A text of another form,
    // or a bare date of 10 characters, comes back unchanged.
    if (text.size() > 10 && digit(0) && digit(3) && text[4] == '-' && digit(5) && text[7] == '-' && digit(9) &&
        (text[10] == 'T' || text[10] == ' ')) {
        text.resize(10);
    }
    return text;
}

// Cuts a leading "by " in any letter case: "By Staff Writer" gives "Staff Writer". "Byline Team"
// stays whole, as its third character is not a space.
std::string strip_by(std::string text) {
    if (utils::ascii_lower(text.substr(0, 3)) == "by ") text.erase(0, 3);
    return text;
}

// Counts over an element's whole subtree, without the parts that were in removed_ when
// compute_stats ran. text and link_text are characters, not bytes; paragraphs and header_cells
// count the p and th elements below the element, not the element itself. Later removals by clean
// do not change them.
struct Stats {
    std::size_t text = 0;
    std::size_t link_text = 0;
    std::size_t commas = 0;
    std::size_t paragraphs = 0;
    std::size_t header_cells = 0;
};

// The collapsed text of a small element: at most `limit` bytes, from at most kSmallNodeVisits
// nodes, so that asking it of every element of a deep chain stays cheap.
constexpr int kSmallNodeVisits = 256;
std::optional<std::string> small_text(const xmlNode* element, std::size_t limit) {
    std::string raw;
    int visits = 0;
    for (const xmlNode* n = element; n != nullptr; n = next_in_tree(n, element)) {
        if (++visits > kSmallNodeVisits) return std::nullopt;
        if (n->type == XML_TEXT_NODE && n->content != nullptr) raw += reinterpret_cast<const char*>(n->content);
        // The raw text may be up to four times the limit, since collapsing white space can shorten
        // it. With a limit of 100 the walk gives up beyond 400 bytes.
        if (raw.size() > limit * 4) return std::nullopt;
    }
    std::string text = structured_text::collapse_html_space(raw);
    if (text.size() > limit) return std::nullopt;
    return text;
}

class Extractor {
public:
    // libxml2's document struct begins with the same fields as a node, which lets the tree walks
    // start at the document itself. Without a body element, as in a frameset page, the root
    // element takes its place; body_ is null only when there is no root element either. The
    // document must outlive the Extractor, which stores bare pointers to its nodes.
    explicit Extractor(const xmlDoc* document) : root_(reinterpret_cast<const xmlNode*>(document)) {
        body_ = structured_text::find_first_element(root_, "body");
        if (body_ == nullptr) body_ = xmlDocGetRootElement(document);
    }

    // The order of the passes matters. Marking must precede the counts, which leave out removed
    // elements; scoring needs the counts for lengths and link densities; clean must finish before
    // serialize, which drops what it marked. Metadata is read without regard to removed_, so
    // boilerplate such as a script can still supply JSON-LD.
    MainContent run() {
        MainContent result;
        read_metadata(result);
        if (body_ == nullptr) return result;
        mark_boilerplate();
        compute_stats();
        score();
        const xmlNode* top = pick_top();
        std::vector<const xmlNode*> parts = collect(top);
        for (const xmlNode* part : parts) clean(part);
        result.html = serialize(parts, result.title);
        return result;
    }

private:
    // Metadata

    void read_metadata(MainContent& result) {
        std::map<std::string, std::string> meta;
        for (const xmlNode* n = root_; n != nullptr; n = next_in_tree(n, root_)) {
            if (!is_element(n, "meta")) continue;
            // The property attribute wins over name, and name over itemprop, when an element has
            // more than one of them.
            auto key = attribute(n, "property");
            if (!key) key = attribute(n, "name");
            if (!key) key = attribute(n, "itemprop");
            const auto content = attribute(n, "content");
            // emplace keeps an entry that exists, so the first non-blank meta for a key wins over
            // later duplicates. Keys are stored in lower case, which is why the lookups below ask
            // for "datepublished" and not "datePublished".
            if (key && content && !collapse(*content).empty()) meta.emplace(utils::ascii_lower(*key), collapse(*content));
        }
        const auto first_meta = [&](std::initializer_list<std::string_view> keys) -> std::string {
            for (std::string_view key : keys) {
                if (const auto found = meta.find(std::string(key)); found != meta.end()) return found->second;
            }
            return {};
        };
        JsonLd json = read_json_ld();

        // Every field falls through its sources in order and stops at the first that is not empty.
        // For the title these are the social media tags, the JSON-LD headline, other meta names
        // and at last the title element, which may carry the site's name too and is trimmed by
        // title_from_head.
        result.title = first_meta({"og:title", "twitter:title"});
        if (result.title.empty()) result.title = json.headline;
        if (result.title.empty()) result.title = first_meta({"dc.title", "title"});
        if (result.title.empty()) result.title = title_from_head();

        result.author = first_meta({"author", "article:author", "byl", "dc.creator", "parsely-author"});
        // article:author may hold the address of a profile instead of a name; such a value is
        // cleared so that JSON-LD or the byline can supply the name.
        if (result.author.starts_with("http://") || result.author.starts_with("https://")) result.author.clear();
        if (result.author.empty()) result.author = json.author;
        if (result.author.empty()) result.author = byline();
        result.author = strip_by(result.author);

        result.site_name = first_meta({"og:site_name", "application-name"});
        if (result.site_name.empty()) result.site_name = json.publisher;

        result.date = first_meta({"article:published_time", "datepublished"});
        if (result.date.empty()) result.date = json.date;
        // A plain "date" need not be the day of publication, so JSON-LD's datePublished is asked
        // before these names.
        if (result.date.empty()) {
            result.date = first_meta({"date", "pubdate", "publishdate", "dc.date", "dc.date.issued", "sailthru.date"});
        }
        if (result.date.empty()) result.date = time_element_date();
        result.date = date_only(result.date);
    }

    static std::string collapse(std::string_view text) { return structured_text::collapse_html_space(text); }

    struct JsonLd {
        std::string headline;
        std::string author;
        std::string date;
        std::string publisher;
    };

    // JSON-LD may give an author or publisher as a string, as an object with a name, or as an
    // array of these. Of an array only the first element counts; if that is an array too, null is
    // passed on in its place, which gives an empty name and keeps the recursion one level deep.
    static std::string json_name(const nlohmann::json& value) {
        if (value.is_string()) return value.get<std::string>();
        if (value.is_object() && value.contains("name") && value["name"].is_string()) return value["name"].get<std::string>();
        if (value.is_array() && !value.empty()) return json_name(value.front().is_array() ? nlohmann::json() : value.front());
        return {};
    }

    // Fills only fields that are still empty, so over all items and blocks the first value found
    // wins, and headline and author may come from different items. A value of an unexpected type
    // counts as missing.
    static void take_json_item(const nlohmann::json& item, JsonLd& out) {
        if (!item.is_object()) return;
        const auto text = [&](const char* key) -> std::string {
            const auto found = item.find(key);
            return found != item.end() && found->is_string() ? collapse(found->get<std::string>()) : std::string();
        };
        if (out.headline.empty()) out.headline = text("headline");
        if (out.date.empty()) out.date = text("datePublished");
        if (out.author.empty() && item.contains("author")) out.author = collapse(json_name(item["author"]));
        if (out.publisher.empty() && item.contains("publisher")) out.publisher = collapse(json_name(item["publisher"]));
    }

    JsonLd read_json_ld() const {
        JsonLd out;
        for (const xmlNode* n = root_; n != nullptr; n = next_in_tree(n, root_)) {
            if (!is_element(n, "script") || utils::ascii_lower(attribute(n, "type").value_or("")) != "application/ld+json") continue;
            const std::string text = structured_text::text_content(n);
            if (text.size() > kMaxJsonLdSize) continue;
            // With exceptions turned off, a malformed block comes back as a discarded value and is
            // skipped, so later blocks are still read.
            const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
            if (value.is_discarded()) continue;
            // Holds pointers into value, so the items must be used up before this pass of the loop
            // ends.
            std::vector<const nlohmann::json*> items;
            const auto add = [&](const nlohmann::json& v) {
                if (v.is_object()) items.push_back(&v);
                if (v.is_array()) {
                    for (const auto& element : v) {
                        if (element.is_object()) items.push_back(&element);
                    }
                }
            };
            add(value);
            // The contains test is needed because operator[] on a const json must not be asked for
            // a missing key. Items under "@graph" come after the outer object, whose own fields
            // therefore win.
            if (value.is_object() && value.contains("@graph")) add(value["@graph"]);
            for (const nlohmann::json* item : items) take_json_item(*item, out);
        }
        return out;
    }

    std::string title_from_head() const {
        const xmlNode* title = structured_text::find_first_element(root_, "title");
        if (title == nullptr) return {};
        const std::string raw = collapsed_text(title);
        // A single h1 that the title holds is the article's own title.
        std::vector<std::string> h1s;
        // Stops at the second h1, since all that matters is whether there is exactly one.
        for (const xmlNode* n = body_; n != nullptr && h1s.size() < 2; n = next_in_tree(n, body_)) {
            if (is_element(n, "h1")) h1s.push_back(collapsed_text(n));
        }
        // For the title "Bread at home - Example Site" and a lone h1 "Bread at home", the h1 is
        // the result.
        if (h1s.size() == 1 && !h1s.front().empty() && raw.find(h1s.front()) != std::string::npos) return h1s.front();
        // Otherwise the site's name is cut off when what is left still reads as a title.
        for (std::string_view separator : {" | ", " - ", " \xE2\x80\x93 ", " \xE2\x80\x94 ", " :: ", " \xC2\xB7 ", " \xC2\xBB "}) {
            const std::size_t last = raw.rfind(separator);
            if (last == std::string::npos) continue;
            // Keeps what precedes the last separator when it has at least 3 words: "How to bake
            // bread | Example Site" gives "How to bake bread". For "News | How to bake bread" the
            // head is one word, so the text after the first separator is taken. When neither side
            // is long enough the next separator is tried, and in the end the full title stays.
            const std::string head = raw.substr(0, last);
            if (word_count(head) >= 3) return head;
            const std::string tail = raw.substr(raw.find(separator) + separator.size());
            if (word_count(tail) >= 3) return tail;
        }
        return raw;
    }

    std::string byline() const {
        if (body_ == nullptr) return {};
        for (const xmlNode* n = body_; n != nullptr; n = next_in_tree(n, body_)) {
            if (n->type != XML_ELEMENT_NODE || n->properties == nullptr) continue;
            const bool marked = utils::ascii_lower(attribute(n, "rel").value_or("")) == "author" ||
                                utils::ascii_lower(attribute(n, "itemprop").value_or("")) == "author" ||
                                contains_any(class_and_id(n), {"byline", "author"});
            if (!marked) continue;
            // A marked element with too much text, such as a box about the author, or with none is
            // passed over, and the search goes on to nested and later elements.
            if (const auto text = small_text(n, 100); text && !text->empty()) return *text;
        }
        return {};
    }

    std::string time_element_date() const {
        for (const xmlNode* n = body_; n != nullptr; n = next_in_tree(n, body_)) {
            if (!is_element(n, "time")) continue;
            if (auto when = attribute(n, "datetime"); when && !when->empty()) return *when;
        }
        return {};
    }

    // Boilerplate

    bool is_boilerplate(const xmlNode* element) const {
        static const std::unordered_set<std::string_view> always = {
            "script", "style", "noscript", "template", "iframe", "frame", "frameset", "object", "embed", "applet",
            "form", "input", "button", "select", "textarea", "option", "nav", "aside", "footer", "svg", "canvas",
            "audio", "video", "map", "dialog", "link", "meta", "img", "picture", "source", "head", "title"};
        const std::string_view name = node_name(element);
        if (always.contains(name)) return true;
        // A header inside an article or main may hold the article's own heading, so it is not
        // dropped for its tag alone and still faces the tests below.
        if (name == "header" && !has_ancestor_named(element, {"article", "main"})) return true;
        if (element->properties == nullptr) return false;
        const std::string role = utils::ascii_lower(attribute(element, "role").value_or(""));
        if (role == "navigation" || role == "banner" || role == "contentinfo" || role == "complementary" ||
            role == "search" || role == "menu" || role == "menubar" || role == "dialog" || role == "alertdialog" ||
            role == "toolbar") {
            return true;
        }
        if (has_attribute(element, "hidden") || utils::ascii_lower(attribute(element, "aria-hidden").value_or("")) == "true") return true;
        // Spaces are removed so that "display: none" matches as well.
        std::string style = utils::ascii_lower(attribute(element, "style").value_or(""));
        style.erase(std::remove(style.begin(), style.end(), ' '), style.end());
        if (contains_any(style, {"display:none", "visibility:hidden"})) return true;
        static const std::unordered_set<std::string_view> structural = {"html", "body", "article", "main", "a",
                                                                        "table", "tbody", "tr", "td", "th"};
        // These elements are exempt from the name test, though not from the role and hidden tests
        // above: an article with class "has-sidebar" is not a sidebar itself.
        if (structural.contains(name)) return false;
        const std::string names = class_and_id(element);
        // Class "share-bar" is dropped, while "post-share" is kept here and may be judged again by
        // is_junk.
        return has_boilerplate_name(names) && !has_article_name(names);
    }

    void mark_boilerplate() {
        bool skip = false;
        // The walk does not enter an element it has marked. body_ itself is exempt, since marking
        // it would leave nothing to score.
        for (const xmlNode* n = body_; n != nullptr; n = next_in_tree(n, body_, skip)) {
            skip = n != body_ && n->type == XML_ELEMENT_NODE && is_boilerplate(n);
            if (skip) removed_.insert(n);
        }
    }

    // Text statistics of every element, bottom-up.

    static std::pair<std::size_t, std::size_t> measure(std::string_view text) {
        std::size_t length = 0;
        std::size_t commas = 0;
        // Starts as if after a space, so leading white space is not counted; each later run counts
        // as one character. "a,  b" gives length 4 and one comma.
        bool space = true;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                if (!space) ++length;
                space = true;
                continue;
            }
            space = false;
            // Continuation bytes of UTF-8 are passed over, so length counts code points: a
            // three-byte character adds 1, just like a letter.
            if ((c & 0xC0) != 0x80) ++length;
            if (c == ',') ++commas;
            // Full-width and ideographic commas.
            if (c == 0xEF && text.substr(i, 3) == "\xEF\xBC\x8C") ++commas;
            if (c == 0xE3 && text.substr(i, 3) == "\xE3\x80\x81") ++commas;
        }
        return {length, commas};
    }

    // Walks with a loop instead of recursion, so deep nesting does not use up the stack. An
    // element is left once its last child is done; only then are its totals final and added to its
    // parent. link_depth is above zero while the walk is inside a link with an href, so text at
    // any depth within it counts as link text.
    void compute_stats() {
        int link_depth = 0;
        const xmlNode* node = body_;
        const auto leave = [&](const xmlNode* n) {
            if (n->type != XML_ELEMENT_NODE) return;
            if (is_element(n, "a") && has_attribute(n, "href")) --link_depth;
            const Stats own = stats_[n];
            if (n != body_ && n->parent != nullptr && n->parent->type == XML_ELEMENT_NODE) {
                Stats& parent = stats_[n->parent];
                parent.text += own.text;
                parent.link_text += own.link_text;
                parent.commas += own.commas;
                parent.paragraphs += own.paragraphs + (is_element(n, "p") ? 1 : 0);
                parent.header_cells += own.header_cells + (is_element(n, "th") ? 1 : 0);
            }
        };
        while (node != nullptr) {
            bool descend = false;
            if (node->type == XML_ELEMENT_NODE && !removed_.contains(node)) {
                stats_[node];
                if (is_element(node, "a") && has_attribute(node, "href")) ++link_depth;
                descend = true;
            } else if (node->type == XML_TEXT_NODE && node->content != nullptr && node->parent != nullptr) {
                const auto [length, commas] = measure(reinterpret_cast<const char*>(node->content));
                Stats& parent = stats_[node->parent];
                parent.text += length;
                parent.commas += commas;
                if (link_depth > 0) parent.link_text += length;
            }
            if (descend && node->children != nullptr) {
                node = node->children;
                continue;
            }
            if (descend) leave(node);
            // Climbs while there is no next sibling, leaving each parent on the way; reaching
            // body_ ends the walk. Removed elements are stepped over without being entered, so
            // they add nothing to their parents.
            while (node != body_ && node->next == nullptr) {
                node = node->parent;
                leave(node);
            }
            if (node == body_) break;
            node = node->next;
        }
    }

    // Gives zeros for an element without an entry, which is the case for removed ones and those
    // inside them.
    const Stats& stats(const xmlNode* n) const {
        static const Stats none;
        const auto found = stats_.find(n);
        return found == stats_.end() ? none : found->second;
    }

    // Share of the text that sits in links, from 0 to 1: 30 of 120 characters give 0.25. An
    // element without text gives 0, which also avoids a division by zero.
    double link_density(const xmlNode* n) const {
        const Stats& s = stats(n);
        return s.text == 0 ? 0.0 : static_cast<double>(s.link_text) / static_cast<double>(s.text);
    }

    // Scoring

    static bool has_block_child(const xmlNode* element) {
        static const std::unordered_set<std::string_view> blocks = {
            "address", "article", "aside", "blockquote", "dl", "div", "figure", "footer", "form", "h1", "h2", "h3",
            "h4", "h5", "h6", "header", "hr", "main", "nav", "ol", "p", "pre", "section", "table", "ul"};
        // Looks at direct children only. score uses it to tell a div that serves as a paragraph
        // from one that wraps other blocks.
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && blocks.contains(node_name(child))) return true;
        }
        return false;
    }

    // The starting score of a container, from its names and its tag, before paragraphs add to it.
    // A div with class "article-body" starts at 25 + 5 = 30, a ul without class and id at -3.
    static double initial_score(const xmlNode* element) {
        const std::string_view name = node_name(element);
        double score = class_weight(element);
        if (name == "div" || name == "article" || name == "main") score += 5;
        else if (name == "pre" || name == "td" || name == "blockquote" || name == "section") score += 3;
        else if (name == "address" || name == "ol" || name == "ul" || name == "dl" || name == "dd" || name == "dt" ||
                 name == "li" || name == "form") score -= 3;
        else if (is_heading(name) || name == "th") score -= 5;
        return score;
    }

    // A paragraph-like element of at least 25 characters gives points to up to three ancestors,
    // not to itself, so containers with much prose rise. The points are 1, plus 1 for each comma,
    // plus 1 per 100 characters up to 3. With 250 characters and 4 commas that is 1 + 4 + 2.5 =
    // 7.5: the parent gets 7.5, the grandparent 3.75 and the one above 2.5.
    void score() {
        for (const xmlNode* n = body_; n != nullptr; n = next_in_tree(n, body_, removed_.contains(n))) {
            if (n->type != XML_ELEMENT_NODE || removed_.contains(n)) continue;
            const std::string_view name = node_name(n);
            const bool paragraph = name == "p" || name == "pre" || name == "td" || name == "blockquote" ||
                                   ((name == "div" || name == "section") && !has_block_child(n));
            if (!paragraph) continue;
            const Stats& s = stats(n);
            if (s.text < 25) continue;
            const double points = 1.0 + static_cast<double>(s.commas) + std::min(static_cast<double>(s.text) / 100.0, 3.0);
            const xmlNode* ancestor = n->parent;
            for (int level = 1; level <= 3 && ancestor != nullptr && ancestor->type == XML_ELEMENT_NODE;
                 ++level, ancestor = ancestor->parent) {
                if (is_element(ancestor, "html")) break;
                auto [it, inserted] = scores_.try_emplace(ancestor, 0.0);
                // The starting score must go in once only, so it is set when the container is
                // first met.
                if (inserted) {
                    it->second = initial_score(ancestor);
                    candidates_.push_back(ancestor);
                }
                it->second += points / (level == 1 ? 1.0 : static_cast<double>(level));
            }
        }
        // Runs once, after all points are in, and pulls down containers that are rich in links: 40
        // points at a link density of 0.25 leave 30.
        for (auto& [element, value] : scores_) value *= 1.0 - link_density(element);
    }

    double final_score(const xmlNode* n) const {
        const auto found = scores_.find(n);
        return found == scores_.end() ? 0.0 : found->second;
    }

    const xmlNode* pick_top() const {
        const xmlNode* top = nullptr;
        double best = 0.0;
        // In the order first scored, so that a tie goes to the earlier element.
        for (const xmlNode* element : candidates_) {
            const double value = final_score(element);
            // The first candidate is taken whatever its score, so a page where all scores are
            // negative still gets a top element.
            if (top == nullptr || value > best) {
                top = element;
                best = value;
            }
        }
        // No candidate means that no paragraph-like element with enough text gave points. Such a
        // page falls back to its article or main element, else to the whole body.
        if (top == nullptr) {
            for (std::string_view name : {"article", "main"}) {
                if (const xmlNode* found = structured_text::find_first_element(body_, name); found && !removed_.contains(found)) {
                    return found;
                }
            }
            return body_;
        }
        // Content split over several blocks: their common parent scores nearly as high.
        for (const xmlNode* parent = top->parent;
             best > 0.0 && parent != nullptr && parent != body_ && parent->type == XML_ELEMENT_NODE;
             parent = parent->parent) {
            // best stays that of the first pick during the climb, so the bar does not sink from
            // step to step. With a best of 40 a parent needs 30; the climb ends at the first one
            // below that.
            if (final_score(parent) < best * 0.75) break;
            top = parent;
        }
        return top;
    }

    // Adds siblings of the top element that look like parts of the same article. The result is in
    // document order with top among them, so the output reads in the page's order. The body, or an
    // element without a parent element, stands alone.
    std::vector<const xmlNode*> collect(const xmlNode* top) const {
        if (top == body_ || top->parent == nullptr || top->parent->type != XML_ELEMENT_NODE) return {top};
        const double top_score = final_score(top);
        // With a top score of 80 the bar is 16, and a sibling of the same class gets a bonus of
        // 16, so a score of 0 is enough for it. The floor of 10 takes over when the top score is
        // below 50: at 30 the bonus is 6 and the sibling needs 4 of its own.
        const double threshold = std::max(10.0, top_score * 0.2);
        const std::string top_class = attribute(top, "class").value_or("");
        std::vector<const xmlNode*> parts;
        for (const xmlNode* sibling = top->parent->children; sibling != nullptr; sibling = sibling->next) {
            if (sibling->type != XML_ELEMENT_NODE || removed_.contains(sibling)) continue;
            if (sibling == top) {
                parts.push_back(sibling);
                continue;
            }
            double bonus = 0.0;
            if (!top_class.empty() && attribute(sibling, "class").value_or("") == top_class) bonus = top_score * 0.2;
            if (scores_.contains(sibling) && final_score(sibling) + bonus >= threshold) {
                parts.push_back(sibling);
                continue;
            }
            if (is_element(sibling, "p")) {
                const std::size_t length = stats(sibling).text;
                const double density = link_density(sibling);
                const std::string text = collapsed_text(sibling);
                // A p has a score only when it holds another paragraph-like element, so here it is
                // judged by its text. A long one may have a few links; a short one must have none
                // and must contain the end of a sentence: "See the table below." passes,
                // "Advertisement" does not.
                if ((length > 80 && density < 0.25) ||
                    (length > 0 && length <= 80 && density == 0.0 && (text.find(". ") != std::string::npos || text.ends_with(".")))) {
                    parts.push_back(sibling);
                }
            }
        }
        return parts;
    }

    // Boxes inside the content that are link lists, empty shells or furniture.
    bool is_junk(const xmlNode* element) const {
        const std::string_view name = node_name(element);
        const int weight = class_weight(element);
        // A negative name weight is enough to drop a box, whatever its text; a p is judged by its
        // links instead.
        if (weight < 0 && name != "p") return true;
        // A short paragraph that is nothing but a link ("Edit this page", "Read more").
        if (name == "p") return stats(element).text < 100 && link_density(element) > 0.9;
        const bool container = name == "div" || name == "section" || name == "ul" || name == "ol" || name == "dl" ||
                               name == "table";
        if (!container) return false;
        const Stats& s = stats(element);
        // Ten or more commas are taken as a sign of prose, so such a box stays even with many
        // links.
        if (s.commas >= 10) return false;
        // Header cells or a caption mark a table of data, which may well be full of links.
        if (name == "table" && (s.header_cells != 0 || structured_text::find_child_element(element, "caption") != nullptr)) {
            return false;
        }
        const double density = link_density(element);
        if (density > 0.5) return true;
        // Small boxes are held to a stricter limit: 60 link characters of 150 make 0.4 and drop
        // the box, while 200 of 500, also 0.4, let it stay.
        if (density > 0.33 && s.text < 200) return true;
        // A box with almost no text is an empty shell, unless it has a p somewhere below or a
        // heading as a direct child, since headings are short by nature.
        if ((name == "div" || name == "section") && s.text < 25 && s.paragraphs == 0 && !has_heading_child(element)) {
            return true;
        }
        return false;
    }

    static bool has_heading_child(const xmlNode* element) {
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (is_heading(node_name(child))) return true;
        }
        return false;
    }

    // Only marks elements in removed_; serialize leaves them out later. The part itself is not
    // judged, as it has been chosen already. The counts in stats_ are still those from before
    // cleaning, so a box is judged together with the junk inside it.
    void clean(const xmlNode* part) {
        bool skip = false;
        for (const xmlNode* n = part; n != nullptr; n = next_in_tree(n, part, skip)) {
            skip = removed_.contains(n);
            if (skip || n == part || n->type != XML_ELEMENT_NODE) continue;
            if (is_junk(n)) {
                removed_.insert(n);
                skip = true;
            }
        }
    }

    // Output

    static std::string output_name(const xmlNode* element, bool is_part_root) {
        static const std::unordered_set<std::string_view> same = {
            "p", "ul", "ol", "li", "dl", "dt", "dd", "blockquote", "pre", "code", "table", "caption", "thead",
            "tbody", "tfoot", "tr", "th", "td", "br", "hr", "em", "strong", "b", "i", "sub", "sup", "q", "cite",
            "abbr", "kbd", "samp", "var", "mark", "small", "s", "del", "ins", "a"};
        static const std::unordered_set<std::string_view> blocks = {
            "div", "section", "article", "main", "header", "figure", "figcaption", "address", "details", "summary",
            "center", "hgroup", "body"};
        const std::string_view name = node_name(element);
        // All levels become h2, which leaves h1 to the title that get_clean_html puts on top.
        if (is_heading(name)) return "h2";
        // A row, cell or list item that is a part of its own would stand in the output without its
        // table or list, so it becomes a div.
        if (is_part_root && (name == "tr" || name == "td" || name == "th" || name == "tbody" || name == "thead" ||
                             name == "tfoot" || name == "li")) {
            return "div";
        }
        if (same.contains(name)) return std::string(name);
        if (blocks.contains(name)) return "div";
        // An empty name tells serialize to unwrap the element, or to keep it as a span when it has
        // an id.
        return {};
    }

    // Writes the parts one after another through a filter that decides on each element. Only the
    // attributes copied below are passed on, so class and style do not reach the output.
    std::string serialize(const std::vector<const xmlNode*>& parts, const std::string& title) const {
        std::string out;
        const std::string title_key = utils::ascii_lower(collapse(title));
        // Shared by all parts, so just one heading is compared with the title, and a later one
        // with the same words stays.
        bool first_heading = true;
        const auto filter = [&](const xmlNode* element, bool is_root) -> structured_text::HtmlOutputTag {
            using Tag = structured_text::HtmlOutputTag;
            // Must come before the heading test: a heading that is left out as junk would
            // otherwise use up first_heading.
            if (removed_.contains(element)) return {Tag::Drop};
            std::string name = output_name(element, is_root);
            if (name == "h2" && first_heading) {
                first_heading = false;
                // The page's title heads the clean page already.
                if (!title_key.empty() && utils::ascii_lower(collapsed_text(element)) == title_key) return {Tag::Drop};
            }
            // Ids stay, so that links into the page still find their targets.
            const auto id = attribute(element, "id");
            if (name.empty() && (!id || id->empty())) return {Tag::Unwrap};
            Tag tag{Tag::Keep, name.empty() ? std::string("span") : std::move(name)};
            const auto copy = [&](std::string_view attr) {
                if (auto value = attribute(element, attr); value && !value->empty()) {
                    tag.attributes.emplace_back(attr, std::move(*value));
                }
            };
            copy("id");
            if (tag.name == "a") {
                copy("href");
                copy("name");
            }
            if (tag.name == "td" || tag.name == "th") {
                copy("colspan");
                copy("rowspan");
            }
            if (tag.name == "ol") copy("start");
            return tag;
        };
        for (const xmlNode* part : parts) structured_text::write_filtered_html(out, part, filter);
        return out;
    }

    const xmlNode* root_;
    const xmlNode* body_ = nullptr;
    std::unordered_set<const xmlNode*> removed_;
    std::unordered_map<const xmlNode*, Stats> stats_;
    std::unordered_map<const xmlNode*, double> scores_;
    // Kept beside scores_ because the order of a hash map is unspecified and could change which
    // element wins a tie.
    std::vector<const xmlNode*> candidates_;
};

}  // namespace

// A null document gives an empty result. The Extractor lives for this call only, so its node
// pointers do not outlast the document.
MainContent extract_main_content(const xmlDoc* document) {
    if (document == nullptr) return {};
    return Extractor(document).run();
}

}  // namespace lexivore::document::formats
