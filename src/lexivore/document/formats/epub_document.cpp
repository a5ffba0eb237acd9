#include "lexivore/document/formats/epub_document.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <libxml/HTMLtree.h>
#include <libxml/tree.h>

#include "lexivore/document/date_parser.h"
#include "lexivore/document/formats/fitz_support.h"
#include "lexivore/document/formats/html.h"
#include "lexivore/document/kv_cache.h"
#include "lexivore/document/link_check.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/identity.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/runtime.h"
#include "lexivore/structured_text/html_parser_tree.h"
#include "lexivore/utils/html.h"
#include "lexivore/utils/text.h"
#include "lexivore/utils/urls.h"

namespace lexivore::document::formats {

namespace {

namespace st = structured_text;

std::shared_ptr<spdlog::logger> logger() { return get_logger("document.epub"); }

// Covers above this many pixels are not decoded: a small file may claim a huge image.
constexpr std::uint64_t kMaxCoverPixels = 40'000'000;
// The language is detected on this much of the text when the book does not name it.
constexpr std::size_t kLanguageSampleChars = 20'000;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view strip(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view strip_chars(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

constexpr std::string_view kPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// `word` in lower case.
bool contains_ignoring_case(std::string_view text, std::string_view word) {
    return utils::ascii_lower(text).find(word) != std::string::npos;
}

std::string_view last_part(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void set_attribute(xmlNode* node, const char* name, const std::string& value) {
    xmlSetProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(value.c_str()));
}

std::string serialize_node(xmlDoc* doc, xmlNode* node) {
    xmlOutputBufferPtr buffer = xmlAllocOutputBuffer(nullptr);
    if (buffer == nullptr) throw RuntimeError("Out of memory while serialising HTML");
    htmlNodeDumpFormatOutput(buffer, doc, node, "UTF-8", 0);
    std::string html(reinterpret_cast<const char*>(xmlOutputBufferGetContent(buffer)), xmlOutputBufferGetSize(buffer));
    xmlOutputBufferClose(buffer);
    return html;
}

// Width and height that a PNG, GIF or JPEG header claims; nothing for other formats.
std::optional<std::pair<std::uint64_t, std::uint64_t>> claimed_image_size(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
    if (bytes.size() >= 24 && bytes.starts_with("\x89PNG\r\n\x1a\n")) {
        return std::pair{byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19),
                         byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23)};
    }
    if (bytes.size() >= 10 && (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))) {
        return std::pair{byte(6) | byte(7) << 8, byte(8) | byte(9) << 8};
    }
    if (bytes.size() >= 4 && byte(0) == 0xFF && byte(1) == 0xD8) {
        std::size_t i = 2;
        while (i + 9 < bytes.size()) {
            if (byte(i) != 0xFF) return std::nullopt;
            const std::uint64_t marker = byte(i + 1);
            if (marker == 0xFF) {
                ++i;
                continue;
            }
            const std::size_t length = static_cast<std::size_t>(byte(i + 2) << 8 | byte(i + 3));
            const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                        marker != 0xCC;
            if (start_of_frame) return std::pair{byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
            if (length < 2) return std::nullopt;
            i += 2 + length;
        }
    }
    return std::nullopt;
}

ImageIO decode_cover(std::string_view bytes) {
    if (const auto size = claimed_image_size(bytes)) {
        if (size->first * size->second > kMaxCoverPixels) {
            throw ValueError(fmt::format("The cover image of {} x {} pixels is too large", size->first, size->second));
        }
    }
    return ImageIO::from_bytes(bytes);
}

// The first page of the book as MuPDF lays it out; only the first chapter is laid out.
ImageIO render_first_page(const std::filesystem::path& path) {
    FitzHandle handle;
    fz_context* ctx = handle.ctx();
    const std::string file = path.string();
    const char* file_name = file.c_str();
    handle.document = fitz_call(ctx, [&](fz_context* c) { return fz_open_document(c, file_name); });
    fz_document* document = handle.document;
    // MuPDF loads a page of a book without chapters from a null chapter.
    const bool has_first_page = fitz_call(ctx, [&](fz_context* c) {
        return fz_count_chapters(c, document) > 0 && fz_count_chapter_pages(c, document, 0) > 0;
    });
    if (!has_first_page) throw ValueError("The book has no page to render");
    fz_page* page = fitz_call(ctx, [&](fz_context* c) { return fz_load_chapter_page(c, document, 0, 0); });
    struct PageDrop {
        fz_context* ctx;
        fz_page* page;
        ~PageDrop() { fz_drop_page(ctx, page); }
    } drop{ctx, page};
    const fz_matrix ctm = fz_identity;
    const fz_irect bbox =
        fitz_call(ctx, [&](fz_context* c) { return fz_round_rect(fz_transform_rect(fz_bound_page(c, page), ctm)); });
    check_render_size(bbox, "a first page");
    const long long width = static_cast<long long>(bbox.x1) - bbox.x0;
    const long long height = static_cast<long long>(bbox.y1) - bbox.y0;
    if (static_cast<std::uint64_t>(width * height) > kMaxCoverPixels) {
        throw ValueError(fmt::format("Cannot render a first page of {} x {} pixels", width, height));
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(width * height * 3));
    unsigned char* samples = data.data();
    fitz_call(ctx, [&](fz_context* c) { render_page_rgb(c, page, ctm, bbox, samples); });
    return ImageIO(std::move(data), static_cast<int>(width), static_cast<int>(height), "RGB");
}

// All metadata namespaces in one map, each key with its first value; a later namespace wins.
std::map<std::string, std::string> merged_metadata(const EpubBook& book) {
    std::vector<std::string> namespaces;
    for (const auto& value : book.metadata()) {
        if (std::find(namespaces.begin(), namespaces.end(), value.namespace_uri) == namespaces.end()) {
            namespaces.push_back(value.namespace_uri);
        }
    }
    std::map<std::string, std::string> merged;
    for (const auto& ns : namespaces) {
        std::map<std::string, std::string> own;
        for (const auto& value : book.metadata()) {
            if (value.namespace_uri == ns) own.try_emplace(value.name, value.value);
        }
        for (auto& [name, value] : own) merged[name] = std::move(value);
    }
    return merged;
}

// The rendered text is stored beside the HTML under a key no URI string has, and is only good
// for the program build that rendered it: another renderer may render the same HTML otherwise.
std::string rendered_key(const DocumentUri& uri) { return "rendered:" + uri.cache_key(); }
std::string rendered_stamp(const std::string& file_stamp) {
    static const std::string build = [] {
        std::string stamp(AppIdentity::version_ex);
        if (const auto program = file_modification_stamp(executable_path())) stamp += "@" + *program;
        return stamp;
    }();
    return file_stamp + "|" + build;
}

std::string section_repr(const Section& section) {
    return fmt::format("Section(title='{}', level={})", section.title, section.level.value_or(0));
}

}  // namespace

// Reading order

std::vector<const EpubItem*> epub_html_items(const EpubBook& book) {
    // Each id's first place in the spine, looked up once per item.
    std::unordered_map<std::string, std::size_t> spine_place;
    for (const auto& entry : book.spine()) spine_place.try_emplace(std::string(last_part(entry.idref)), spine_place.size());
    const auto in_spine = [&](const EpubItem& item) { return spine_place.contains(item.id); };
    std::vector<const EpubItem*> items;
    for (const auto& item : book.items()) {
        if (item.is_document() && !(item.is_navigation() && !in_spine(item))) items.push_back(&item);
    }
    if (items.empty()) {
        for (const auto& item : book.items()) {
            if (item.file_name.ends_with(".html") || item.file_name.ends_with(".xhtml")) items.push_back(&item);
        }
    }
    if (!std::all_of(items.begin(), items.end(), [&](const EpubItem* item) { return in_spine(*item); })) {
        logger()->warn("Failed to order chapters based on the table of content. Order may be inconsistent");
        return items;
    }
    std::vector<std::pair<std::size_t, const EpubItem*>> placed;
    placed.reserve(items.size());
    for (const EpubItem* item : items) placed.emplace_back(spine_place.at(item->id), item);
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < placed.size(); ++i) items[i] = placed[i].second;
    return items;
}

// One file made ready for joining

std::string prefix_html_ids(std::string_view file_name, std::string_view html) {
    st::HtmlTree tree = st::parse_html_tree(html);
    xmlDoc* doc = tree.get();
    xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr) throw ValueError("Invalid html content");
    const std::string prefix = std::string(file_name) + "#";
    for (xmlNode* node = root; node != nullptr; node = st::next_in_tree(node, root)) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (const auto href = st::attribute(node, "href")) {
            if (const auto absolute = resolve_epub_href(file_name, *href)) set_attribute(node, "href", *absolute);
        }
        if (const auto id = st::attribute(node, "id")) set_attribute(node, "id", prefix + *id);
        if (st::is_element(node, "a")) {
            if (const auto name = st::attribute(node, "name")) set_attribute(node, "name", prefix + *name);
        }
    }
    xmlNode* head = st::find_first_element(root, "head");
    xmlNode* body = st::find_first_element(root, "body");
    if (head == nullptr || body == nullptr) {
        logger()->warn("Could not find <head> or <body> element via xpath in {}. Skipping removal/modification.",
                       file_name);
    }
    if (head != nullptr && body != nullptr) {
        // A malformed page may have its body parsed inside the head: keep it, in the head's place.
        for (const xmlNode* up = body->parent; up != nullptr; up = up->parent) {
            if (up == head) {
                xmlUnlinkNode(body);
                xmlAddNextSibling(head, body);
                break;
            }
        }
    }
    if (head != nullptr) {
        xmlUnlinkNode(head);
        xmlFreeNode(head);
    }
    if (body != nullptr) xmlNodeSetName(body, reinterpret_cast<const xmlChar*>("section"));
    xmlNodeSetName(root, reinterpret_cast<const xmlChar*>("div"));
    xmlNode* header = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>("header"), nullptr);
    set_attribute(header, "id", std::string(file_name));
    if (root->children != nullptr) xmlAddPrevSibling(root->children, header);
    else xmlAddChild(root, header);
    return serialize_node(doc, root);
}

// Table-of-contents targets

std::optional<TextRange> locate_toc_href(std::string_view href, const st::AnchorMap& anchors) {
    if (const TextRange* exact = anchors.find(href)) return *exact;
    for (const auto& [name, range] : anchors) {
        if (strip_chars(name, "/") == href || strip_chars(name, kPunctuation) == href) return range;
    }
    if (const std::size_t hash = href.find('#'); hash != std::string_view::npos) {
        if (const TextRange* file = anchors.find(href.substr(0, hash))) return *file;
    }
    return std::nullopt;
}

// EpubDocument

const FormatInfo& EpubDocument::class_info() {
    static const FormatInfo info = make_format_info<EpubDocument>(
        "epub", wxTRANSLATE("Electronic Publication (EPUB)"), {"*.epub"}, HTML_CAPABILITIES);
    return info;
}

void EpubDocument::read() {
    close();
    const std::filesystem::path path = get_file_system_path();
    // Taken before the book is read: a file that changes meanwhile is not stored as current.
    stamp_ = file_modification_stamp(path);
    book_.emplace(EpubBook::open(path));
    KeyValueCache cache = KeyValueCache::in_home_data(EPUB_CACHE_FOLDER);
    const std::string key = rendered_key(uri());
    if (stamp_) {
        if (const auto packed = cache.get(key, rendered_stamp(*stamp_))) rendered_ = unpack_rendered_text(*packed);
    }
    if (!rendered_) {
        std::lock_guard lock(lazy_mutex_);
        parser_ = std::make_unique<st::StructuredHtmlParser>(st::StructuredHtmlParser::from_string(html_content_locked()));
        rendered_ = RenderedText::of(*parser_);
        if (stamp_) cache.set(key, pack_rendered_text(*rendered_), rendered_stamp(*stamp_));
    }
    for (const auto& [name, range] : rendered_->anchors) anchors_.set(utils::percent_decode(name), range);
    build_toc();
    SinglePageDocument::read();
}

void EpubDocument::close() {
    SinglePageDocument::close();
    book_.reset();
    stamp_.reset();
    rendered_.reset();
    anchors_ = st::AnchorMap{};
    toc_.reset();
    metadata_.reset();
    starts_.clear();
    starts_sorted_ = true;
    {
        std::lock_guard lock(lazy_mutex_);
        html_.clear();
        parser_.reset();
    }
    std::lock_guard lock(memo_mutex_);
    memo_.clear();
}

void EpubDocument::ensure_read() {
    if (!rendered_) read();
}

const std::string& EpubDocument::html_content_locked() {
    if (!html_.empty()) return html_;
    KeyValueCache cache = KeyValueCache::in_home_data(EPUB_CACHE_FOLDER);
    const std::string key = uri().cache_key();
    std::optional<std::string> cached = stamp_ ? cache.get(key, *stamp_) : std::nullopt;
    if (cached && utils::is_valid_utf8(*cached)) {
        html_ = std::move(*cached);
    } else {
        html_ = build_html_content();
        if (stamp_) cache.set(key, html_, *stamp_);
    }
    return html_;
}

std::string EpubDocument::build_html_content() {
    std::string body;
    for (const EpubItem* item : epub_html_items(*book_)) {
        std::string part;
        try {
            part = prefix_html_ids(item->file_name, decode_html_bytes(book_->read(*item)));
        } catch (const ZipLimitError& e) {
            // Leaving the chapter out would show a book with a hole and no reason.
            throw DocumentTooLargeError(fmt::format("{} of the book is too large: {}", item->file_name, e.what()));
        } catch (const ZipArchiveError& e) {
            logger()->warn("Cannot read {} of the book: {}", item->file_name, e.what());
        } catch (const ValueError& e) {
            logger()->warn("{} of the book holds no HTML: {}", item->file_name, e.what());
        }
        // A file that cannot be read still gets its anchor, so links to it land where it stood.
        if (part.empty()) part = "<div><header id=\"" + utils::escape_html(item->file_name) + "\"></header></div>";
        body += part;
        body += "\n<br/>\n";
    }
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>" + utils::escape_html(book_->title()) +
           "</title></head><body>" + body + "</body></html>";
}

std::string EpubDocument::title_for_href(std::string_view href) {
    const std::string_view file = href.substr(0, href.find('#'));
    const EpubItem* item = book_->find_item(file);
    if (item == nullptr) {
        for (const EpubItem* candidate : epub_html_items(*book_)) {
            if (last_part(candidate->file_name) == last_part(file)) {
                item = candidate;
                break;
            }
        }
    }
    if (item == nullptr) {
        logger()->warn("Could not resolve href: {}", href);
        return "";
    }
    try {
        const st::HtmlTree tree = st::parse_html_tree(decode_html_bytes(book_->read(*item)));
        const xmlNode* root = xmlDocGetRootElement(tree.get());
        const xmlNode* head = st::find_first_element(root, "head");
        if (const xmlNode* title = st::find_first_element(head, "title")) return st::collapsed_text(title);
    } catch (const std::exception& e) {
        logger()->warn("Could not parse content for href: {}. Error: {}", href, e.what());
    }
    return "";
}

void EpubDocument::build_toc() {
    const std::size_t length = rendered_->text.size();
    auto root = Section::create(book_->title(),
                                {.pager = SINGLE_PAGE_DOCUMENT_PAGER, .text_range = TextRange(0, length), .level = 1});
    // The book's entries in pre-order with their depth (0 for top-level entries).
    std::vector<std::shared_ptr<Section>> sections;
    std::vector<std::pair<const EpubTocEntry*, int>> stack;
    for (auto it = book_->toc().rbegin(); it != book_->toc().rend(); ++it) stack.emplace_back(&*it, 0);
    while (!stack.empty()) {
        const auto [entry, depth] = stack.back();
        stack.pop_back();
        std::string title = entry->title;
        if (title.empty() && !entry->href.empty()) title = title_for_href(utils::percent_decode(entry->href));
        const std::size_t lead = entry->href.find_first_not_of("./");
        std::map<std::string, std::string> data{
            {"href", lead == std::string::npos ? std::string() : entry->href.substr(lead)}};
        sections.push_back(Section::create(std::move(title), {.pager = SINGLE_PAGE_DOCUMENT_PAGER,
                                                              .level = depth + 2,
                                                              .data = std::move(data)}));
        for (auto child = entry->children.rbegin(); child != entry->children.rend(); ++child) {
            stack.emplace_back(&*child, depth + 1);
        }
    }
    TreeStackBuilder builder(root);
    for (auto& section : sections) {
        const std::string href = utils::percent_decode(section->data["href"]);
        if (auto range = locate_toc_href(href, anchors_)) {
            section->text_range = *range;
        } else {
            logger()->warn("Could not determine the starting position for href: {} and section: {}", href,
                           section_repr(*section));
            const auto& top = builder.top();
            section->text_range = top == root ? TextRange(0, 0) : top->text_range.value_or(TextRange(0, 0));
        }
        builder.push(section);
    }
    toc_ = root;
    starts_.clear();
    starts_.emplace_back(0, root);
    for (const auto& section : sections) starts_.emplace_back(section->text_range->start, section);
    starts_sorted_ = std::is_sorted(starts_.begin(), starts_.end(),
                                    [](const auto& a, const auto& b) { return a.first < b.first; });
}

const std::u32string& EpubDocument::get_content() {
    ensure_read();
    return rendered_->text;
}

SemanticStructure EpubDocument::get_document_semantic_structure() {
    ensure_read();
    return rendered_->semantic_elements;
}

StyleInfo EpubDocument::get_document_style_info() {
    ensure_read();
    return rendered_->styled_elements;
}

std::string EpubDocument::get_document_table_markup(std::size_t table_index) {
    ensure_read();
    std::lock_guard lock(lazy_mutex_);
    if (!parser_) {
        parser_ = std::make_unique<st::StructuredHtmlParser>(st::StructuredHtmlParser::from_string(html_content_locked()));
    }
    return parser_->get_table_markup(table_index);
}

std::shared_ptr<Section> EpubDocument::toc_tree() {
    ensure_read();
    return toc_;
}

const EpubBook& EpubDocument::book() {
    ensure_read();
    return *book_;
}

const std::string& EpubDocument::html_content() {
    ensure_read();
    std::lock_guard lock(lazy_mutex_);
    return html_content_locked();
}

std::shared_ptr<Section> EpubDocument::get_section_at_position(std::size_t position) {
    ensure_read();
    std::lock_guard lock(memo_mutex_);
    for (auto it = memo_.begin(); it != memo_.end(); ++it) {
        if (it->first == position) {
            std::rotate(memo_.begin(), it, it + 1);
            return memo_.front().second;
        }
    }
    const std::size_t length = rendered_->text.size();
    std::shared_ptr<Section> found = toc_;
    if (starts_sorted_) {
        // The last start at or before the position; the last section also holds the very end.
        auto after = std::upper_bound(starts_.begin(), starts_.end(), position,
                                      [](std::size_t p, const auto& entry) { return p < entry.first; });
        if (after != starts_.begin() && (after != starts_.end() || position <= length)) found = std::prev(after)->second;
    } else {
        for (std::size_t i = 0; i < starts_.size(); ++i) {
            const std::size_t start = starts_[i].first;
            const bool holds = i + 1 < starts_.size() ? start <= position && position < starts_[i + 1].first
                                                      : start <= position && position <= length;
            if (holds) {
                found = starts_[i].second;
                break;
            }
        }
    }
    memo_.insert(memo_.begin(), {position, found});
    if (memo_.size() > kSectionMemoSize) memo_.pop_back();
    return found;
}

BookMetadata EpubDocument::metadata() {
    ensure_read();
    if (metadata_) return *metadata_;
    const auto merged = merged_metadata(*book_);
    const auto value_of = [&](const char* key) -> std::optional<std::string> {
        const auto found = merged.find(key);
        if (found == merged.end()) return std::nullopt;
        return found->second;
    };
    BookMetadata metadata;
    metadata.title = book_->title();
    std::string author = value_of("creator").value_or(value_of("author").value_or(""));
    if (author.starts_with("By ")) author.erase(0, 3);
    metadata.author = std::string(strip(author));
    if (const auto description = value_of("description")) {
        try {
            const st::HtmlTree tree = st::parse_html_tree(*description);
            metadata.description = std::string(strip(st::text_content(xmlDocGetRootElement(tree.get()))));
        } catch (const std::exception&) {
            // Left empty: nothing readable.
        }
    }
    metadata.publisher = value_of("publisher").value_or("");
    const std::string date_text = value_of("date").value_or("");
    metadata.publication_year = "Unknown Publication Date";
    try {
        const i18n::LocaleInfo locale(language());
        if (const auto date = parse_date(date_text, locale)) metadata.publication_year = format_long_date(*date, locale);
    } catch (const std::exception& e) {
        log_exception(*logger(), "Cannot read the publication date", e);
    }
    metadata_ = metadata;
    return metadata;
}

std::string EpubDocument::compute_language() {
    ensure_read();
    const auto merged = merged_metadata(*book_);
    if (const auto found = merged.find("language"); found != merged.end() && !strip(found->second).empty()) {
        try {
            return i18n::LocaleInfo(strip(found->second)).identifier();
        } catch (const std::exception& e) {
            logger()->warn("The book's language {} is not a known locale: {}", found->second, e.what());
        }
    }
    const std::u32string& text = rendered_->text;
    return get_language(std::u32string_view(text).substr(0, kLanguageSampleChars));
}

LinkTarget EpubDocument::resolve_link(const TextRange& range) {
    ensure_read();
    const auto found = rendered_->link_targets.find(range);
    if (found == rendered_->link_targets.end()) throw NoLinkTargetError("No link target for this range");
    const std::string target = utils::percent_decode(found->second);
    if (utils::is_external_url(std::string_view(target))) {
        if (!is_allowed_link_target(target)) {
            logger()->warn("Refused link target with a scheme that may not be opened: {}", target);
            throw NoLinkTargetError("No link target for this range");
        }
        return LinkTarget{.url = target, .is_external = true};
    }
    if (!target.empty()) {
        if (const TextRange* exact = anchors_.find(target)) {
            return LinkTarget{.url = target, .is_external = false, .position = *exact};
        }
        // A link the book could not make absolute: the anchor whose name ends with it, at a
        // path boundary, so that "a/ch1.xhtml" never lands in "data/ch1.xhtml".
        for (const auto& [name, anchor] : anchors_) {
            if (name.size() > target.size() && name.ends_with(target) && name[name.size() - target.size() - 1] == '/') {
                return LinkTarget{.url = target, .is_external = false, .position = anchor};
            }
        }
    }
    throw NoLinkTargetError("No link target for this range");
}

std::optional<ImageIO> EpubDocument::get_cover_image() {
    try {
        ensure_read();
        const EpubItem* item = book_->cover_item();
        if (item == nullptr) {
            for (const auto& candidate : book_->items()) {
                if (candidate.is_image() && contains_ignoring_case(candidate.file_name, "cover")) {
                    item = &candidate;
                    break;
                }
            }
        }
        if (item != nullptr) return decode_cover(book_->read(*item));
        // MuPDF inflates without caps: the first chapter goes through ours first, so that a
        // bomb there ends here.
        if (!book_->spine().empty()) {
            if (const EpubItem* first = book_->find_item_by_id(book_->spine().front().idref)) book_->read(*first);
        }
        return render_first_page(get_file_system_path());
    } catch (const std::exception& e) {
        log_exception(*logger(), "Failed to obtain the cover image for epub document.", e);
        return std::nullopt;
    }
}

}  // namespace lexivore::document::formats
