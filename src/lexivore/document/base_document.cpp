/*
 * Holds the behaviour that documents and pages share: language detection, content hashing, label
 * and section lookup, and refusals for features a format lacks. Language, hash and reading options
 * are worked out on first request and kept, while page text passes through a bounded memo that
 * close() empties. Search and text export run in a child process whose results are streamed back.
 * Single-page documents replace the page loops with work on their whole text.
 */
#include "lexivore/document/base_document.h"

#include <charconv>
#include <typeinfo>

#include <fmt/format.h>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <unicode/uchar.h>
#include <unicode/uloc.h>

#include "lexivore/document/content_hash.h"
#include "lexivore/document/errors.h"
#include "lexivore/logger.h"
#include "lexivore/structured_text/idiomtell.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/utils/text.h"
#include "lexivore/document/document_tasks.h"

namespace lexivore::document {

namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("document"); }

// The text content of an HTML fragment; no network, no DTD, no entities loaded.
std::string html_text_content(const std::string& html) {
    const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options);
    if (doc == nullptr) return {};
    std::string text;
    if (xmlNodePtr root = xmlDocGetRootElement(doc)) {
        // libxml2 returns an allocated string that the caller owns, so it is copied into `text`
        // and then released with xmlFree.
        if (xmlChar* content = xmlNodeGetContent(root)) {
            text = reinterpret_cast<const char*>(content);
            xmlFree(content);
        }
    }
    xmlFreeDoc(doc);
    return text;
}

// Scans ICU's null-terminated list of codes. The comparison is exact, so "EN" is not found where
// "en" is.
bool is_known_language(const std::string& language) {
    for (const char* const* code = uloc_getISOLanguages(); *code != nullptr; ++code) {
        if (language == *code) return true;
    }
    return false;
}

// Maps code point by code point, without regard to locale. Both sides of a comparison must pass
// through it, as page labels do.
std::string lower_text(std::string_view utf8) {
    std::u32string text = utils::utf8_to_utf32(utf8);
    for (char32_t& c : text) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    return utils::utf32_to_utf8(text);
}

// Puts the length before the bytes as eight big-endian bytes, so page boundaries count: pages "ab"
// and "c" hash differently from "a" and "bc". A length of 258 ends in the bytes 1 and 2.
void append_framed(Blake3Hasher& hasher, const std::string& bytes) {
    const std::uint64_t length = bytes.size();
    char prefix[8];
    for (int i = 0; i < 8; ++i) prefix[i] = static_cast<char>((length >> (8 * (7 - i))) & 0xFF);
    hasher.update(std::string_view(prefix, 8));
    hasher.update(bytes);
}

}  // namespace

// BaseDocument

BaseDocument::BaseDocument(DocumentUri uri) : uri_(std::move(uri)) {}

BaseDocument::~BaseDocument() = default;

void BaseDocument::read() { is_read_ = true; }

// memo_index_ holds iterators into memo_, so the two must be emptied together. Language, content
// hash and reading options stay cached across a close.
void BaseDocument::close() {
    is_read_ = false;
    memo_.clear();
    memo_index_.clear();
    temporary_folders_.clear();
}

// Shares ownership, so the folder object lives at least until close() or the end of the document.
// A null pointer is ignored.
void BaseDocument::hold_temporary_folder(std::shared_ptr<const utils::TemporaryFolder> folder) {
    if (folder) temporary_folders_.push_back(std::move(folder));
}

// A fallback from a failed detection is cached as well; only an exception leaves the field unset,
// so that the next call tries again.
const std::string& BaseDocument::language() {
    if (!language_) language_ = compute_language();
    return *language_;
}

// Samples the first pages only, or all of them in a shorter document. Their text also lands in the
// page memo.
std::string BaseDocument::compute_language() {
    const std::size_t pages = std::min(page_count(), kLanguageSamplePages);
    std::u32string samples;
    for (std::size_t i = 0; i < pages; ++i) samples += get_page_content(i);
    return get_language(samples);
}

std::string BaseDocument::get_language(std::u32string_view samples, bool is_html, const std::string& hint_language) {
    std::string text = utils::utf32_to_utf8(samples);
    // Tags and attributes are removed first, because the detector would otherwise weigh them as
    // words.
    if (is_html) text = html_text_content(text);
    const auto detected = structured_text::idiomtell::detect_lang(text);
    if (detected) {
        // The language alone: "zh_Hant" -> "zh".
        std::string language = detected->language.substr(0, detected->language.find_first_of("_-"));
        // A detected code that ICU does not list is treated like no detection, and the caller's
        // hint is returned.
        if (is_known_language(language)) return language;
    }
    logger()->error("Failed to recognize document language");
    return hint_language;
}

// A least-recently-used cache: the list keeps the latest page in front, and the index maps a page
// number to its list node.
std::u32string BaseDocument::get_page_content(std::size_t index) {
    if (const auto found = memo_index_.find(index); found != memo_index_.end()) {
        // splice moves the node without invalidating iterators, so the entry in memo_index_ stays
        // right.
        memo_.splice(memo_.begin(), memo_, found->second);
        return found->second->second;
    }
    std::u32string text = get_page(index)->get_text();
    memo_.emplace_front(index, text);
    memo_index_[index] = memo_.begin();
    // The index entry goes first, because its key is read from the node that pop_back destroys.
    if (memo_.size() > kPageContentMemoSize) {
        memo_index_.erase(memo_.back().first);
        memo_.pop_back();
    }
    return text;
}

ImageIO BaseDocument::get_page_image(std::size_t index, double zoom_factor) {
    return get_page(index)->get_image(zoom_factor);
}

std::filesystem::path BaseDocument::get_file_system_path() const {
    const std::filesystem::path file(uri_.path);
    std::error_code ec;
    // With an error code, exists() returns false instead of throwing, so a failed lookup ends in
    // the same DocumentIOError as a missing file.
    if (uri_.path.empty() || !std::filesystem::exists(file, ec)) {
        throw DocumentIOError(fmt::format("File {} does not exist.", uri_.path));
    }
    return file;
}

// The outer optional tells whether the hash was computed, the inner one whether there is any text.
// A document without text is therefore not scanned again on each call.
const std::optional<std::string>& BaseDocument::get_content_hash() {
    if (!content_hash_) content_hash_ = compute_content_hash();
    return *content_hash_;
}

std::optional<std::string> BaseDocument::compute_content_hash() {
    if (!is_read()) read();
    Blake3Hasher hasher;
    bool has_text = false;
    const std::size_t count = page_count();
    // In a worker child the parent may give up on a long book.
    const auto token = current_worker_cancellation_token();
    for (std::size_t i = 0; i < count; ++i) {
        // Checked once per page. The exception leaves content_hash_ unset, so no partial hash is
        // kept and a later call starts over.
        if (token && token->is_cancellation_requested())
            throw RuntimeError("The content hash was cancelled");
        const std::u32string text = get_page_content(i);
        // Stripping only decides whether there is text at all; the hash takes each page
        // unstripped. Blank pages are hashed too, but a document made only of them gets no hash.
        has_text = has_text || !structured_text::strip(text).empty();
        append_framed(hasher, utils::utf32_to_utf8(text));
    }
    if (!has_text) return std::nullopt;
    return hasher.hexdigest();
}

// Compares labels without regard to case, so "XIV" finds "xiv". When several pages carry the same
// label, the first one wins.
std::shared_ptr<BasePage> BaseDocument::get_page_number_from_page_label(std::string_view page_label) {
    if (!info().has(DocumentCapability::PAGE_LABELS)) {
        throw NotSupportedError("This feature is not enabled for this class of documents");
    }
    const std::string wanted = lower_text(page_label);
    const std::size_t count = page_count();
    for (std::size_t i = 0; i < count; ++i) {
        auto page = get_page(i);
        if (lower_text(page->get_label()) == wanted) return page;
    }
    throw LookupError(fmt::format("Failed to find a page with the label {}.", wanted));
}

const ReadingOptions& BaseDocument::reading_options() {
    if (!reading_options_) {
        ReadingOptions options;
        if (const auto text = uri_.openner_args.get_text("reading_mode")) {
            long long value = -1;
            const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
            // The whole text must be a number: for "2x" parsing stops at the "x", so it is
            // refused. A refused value keeps the default mode, and since the options are cached
            // the warning is not repeated.
            const auto mode = (ec == std::errc() && end == text->data() + text->size())
                                  ? reading_mode_from_int(value)
                                  : std::nullopt;
            if (mode) options.reading_mode = *mode;
            else logger()->warn("Ignoring unknown reading mode {}", *text);
        }
        reading_options_ = options;
    }
    return *reading_options_;
}

namespace {
// Streams a worker task's items; the child rebuilds the document from what crossed, so a
// pathological page or a crash in a format library cannot take this process down.
template <class Item>
Generator<Item> stream_from_child(TaskCall<Item> call, const char* name) {
    // The process and its item stream are locals of the coroutine, so they live exactly as long as
    // its frame. `call` is taken by value because a reference to the caller's temporary would
    // dangle once the coroutine is suspended.
    QueueProcess<Item> process(std::move(call), name);
    auto items = process.iter_queue();
    while (auto item = items.next()) co_yield std::move(*item);
}
}  // namespace

Generator<std::vector<SearchResult>> BaseDocument::search(SearchRequest request) {
    // This function is not itself a coroutine, so the transfer record is built at the call and not
    // when the first result is pulled.
    return stream_from_child(kDocumentSearchTask(transfer_record(), request),
                             kDocumentSearchProcessName);
}

Generator<std::size_t> BaseDocument::export_to_text(std::filesystem::path target) {
    return stream_from_child(kDocumentExportTask(transfer_record(), target.string()),
                             kDocumentExportProcessName);
}

void BaseDocument::accept_transfer_payload(const std::string&) {}

// BasePage

BasePage::BasePage(BaseDocument& document, std::size_t index) : document_(&document), index_(index) {}

BasePage::~BasePage() = default;

// This and the defaults below throw instead of returning something empty, so a caller can tell
// "not supported" from "nothing there". A page class overrides what it can deliver.
ImageIO BasePage::get_image(double) { throw NotSupportedError("Page images are not supported for this document"); }

SemanticStructure BasePage::get_semantic_structure() {
    throw NotSupportedError("Semantic structure is not supported for this document");
}

StyleInfo BasePage::get_style_info() { throw NotSupportedError("Style information is not supported for this document"); }

std::string BasePage::get_table_markup(std::size_t) {
    throw NotSupportedError("Table markup is not supported for this document");
}

LinkTarget BasePage::resolve_link(const TextRange&) {
    throw NotSupportedError("Link resolution is not supported for this document");
}

std::shared_ptr<Section> BasePage::section() {
    if (!section_) {
        // Pre-order visits a section before its children and earlier ones first, so the last
        // match is the most specific one.
        std::shared_ptr<Section> root = document_->toc_tree();
        std::shared_ptr<Section> found = root;
        if (root) {
            // With a chapter on pages 5 to 20 and its subsection on 6 to 8, page 7 matches both
            // and the subsection, visited later, is kept. A page that no section covers gets the
            // root.
            for (const auto& candidate : root->iter_children()) {
                if (candidate->pager && candidate->pager->contains(index_)) found = candidate;
            }
        }
        // Stored even when it is null, so a document without a table of contents is not asked
        // again for this page.
        section_ = found;
    }
    return *section_;
}

// Refers to the most specific section, so a page that opens a chapter but lies in a subsection is
// judged by the subsection. Without a section or a pager the answer is false.
bool BasePage::is_first_of_section() {
    const auto current = section();
    return current && current->pager && current->pager->first == index_;
}

bool BasePage::is_last_of_section() {
    const auto current = section();
    return current && current->pager && current->pager->last == index_;
}

// Separate page objects can stand for the same page, so equality rests on the concrete type, the
// document object and the index.
bool BasePage::operator==(const BasePage& other) const {
    return typeid(*this) == typeid(other) && document_ == other.document_ && index_ == other.index_;
}

// SinglePageDocument

std::shared_ptr<BasePage> SinglePageDocument::get_page(std::size_t index) {
    if (index != 0) throw PaginationError(fmt::format("Page index {} is out of range", index));
    // Makes a new page object on each call, so a section cached in an earlier one is not carried
    // over.
    return std::make_shared<SinglePage>(*this);
}

// Follows the same last-match rule as BasePage::section, but by text position. A position outside
// every range gives the root, and a document without a tree gives null.
std::shared_ptr<Section> SinglePageDocument::get_section_at_position(std::size_t position) {
    std::shared_ptr<Section> root = toc_tree();
    std::shared_ptr<Section> found = root;
    if (root) {
        for (const auto& candidate : root->iter_children()) {
            if (candidate->text_range && candidate->text_range->contains(position)) found = candidate;
        }
    }
    return found;
}

SemanticStructure SinglePageDocument::get_document_semantic_structure() {
    throw NotSupportedError("Semantic structure is not supported for this document");
}

StyleInfo SinglePageDocument::get_document_style_info() {
    throw NotSupportedError("Style information is not supported for this document");
}

std::string SinglePageDocument::get_document_table_markup(std::size_t) {
    throw NotSupportedError("Table markup is not supported for this document");
}

LinkTarget SinglePageDocument::resolve_link(const TextRange&) {
    throw NotSupportedError("Link resolution is not supported for this document");
}

Generator<std::vector<SearchResult>> SinglePageDocument::search(SearchRequest request) {
    const std::u32string& content = get_content();
    // The requested range is cut out here, so the child receives just the text to search and need
    // not open the document.
    std::u32string slice = request.text_range ? std::u32string(request.text_range->as_slice(content)) : content;
    return stream_from_child(kSinglePageSearchTask(utils::utf32_to_utf8(slice), request),
                             kDocumentSearchProcessName);
}

std::string SinglePageDocument::compute_language() {
    const std::u32string& content = get_content();
    // substr stops at the end of the text, so content shorter than the sample size is used whole.
    return get_language(std::u32string_view(content).substr(0, kLanguageSampleChars));
}

// Unlike the paged version, this hashes the stripped text without a length prefix, so the same
// words in a paged document give another hash.
std::optional<std::string> SinglePageDocument::compute_content_hash() {
    const auto stripped = structured_text::strip(get_content());
    if (stripped.empty()) return std::nullopt;
    return blake3_hex(utils::utf32_to_utf8(stripped));
}

// DummyDocument

std::size_t DummyDocument::page_count() { throw NotSupportedError("A converting document has no pages"); }
// Base methods that loop over pages do not get this far, since page_count already throws the same
// kind of error.
std::shared_ptr<BasePage> DummyDocument::get_page(std::size_t) {
    throw NotSupportedError("A converting document has no pages");
}
std::shared_ptr<Section> DummyDocument::toc_tree() {
    throw NotSupportedError("A converting document has no table of contents");
}
BookMetadata DummyDocument::metadata() { throw NotSupportedError("A converting document has no metadata"); }

// VirtualDocument

DocumentUri mark_virtual(DocumentUri uri) {
    // The uri was passed by value, so the caller's own copy keeps its flags.
    uri.view_args.is_virtual = true;
    uri.view_args.save_last_position = false;
    uri.view_args.add_to_recents = false;
    uri.view_args.allow_pinning = false;
    return uri;
}

// An exception leaving a destructor would end the program, so a failing close is logged instead.
// Nothing happens when closing is switched off or there is no document.
DocumentCloser::~DocumentCloser() {
    if (!close_ || !document_) return;
    try {
        document_->close();
    } catch (const std::exception& e) {
        log_exception(*logger(), "Failed to close the document", e);
    }
}

}  // namespace lexivore::document
