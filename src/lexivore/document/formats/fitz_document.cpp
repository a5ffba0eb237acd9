/*
 * Reads paged documents through MuPDF: opens and unlocks the file, turns its outline into a
 * section tree, hands out pages from a small most-recently-used store, and extracts text or draws
 * images from them. A document and its pages share one FitzHandle, and the MuPDF calls on it run
 * under its mutex, which helpers such as make_page and fitz_page expect to be held already. read()
 * has to come first, since handle() throws until then and again after close(). Pages keep their
 * own reference to the handle, so one still held elsewhere can be used or destroyed after the
 * document has closed.
 */
#include "lexivore/document/formats/fitz_document.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/document/pandoc.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/structured_text/text_repair.h"
#include "lexivore/utils/text.h"

namespace lexivore::document {

namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("document.fitz"); }

// Folds ASCII letters only, so "DRM" matches "drm".
bool contains_ignoring_case(std::string_view text, std::string_view word) {
    return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char a, char b) {
               return utils::ascii_lower(a) == utils::ascii_lower(b);
           }) != text.end();
}

// Opens the file with the reader MuPDF has for `magic`, whatever the file's name.
fz_document* open_with_magic(fz_context* ctx, const char* magic, const char* path) {
    // A failure here leaves before fz_try is entered, when there is no stream to drop yet.
    fz_stream* stream = fz_open_file(ctx, path);
    fz_document* document = nullptr;
    // fz_try is built on setjmp, so a local changed inside it needs fz_var to have a dependable
    // value afterwards.
    fz_var(document);
    fz_try(ctx) { document = fz_open_document_with_stream(ctx, magic, stream); }
    // Runs on success and failure alike. An opened document holds its own reference to the stream,
    // so only this function's reference goes.
    fz_always(ctx) { fz_drop_stream(ctx, stream); }
    fz_catch(ctx) { fz_rethrow(ctx); }
    return document;
}

// Prefix minimum over levels 1..n, for the nearest later entry of a level at most L.
class LevelMinimum {
public:
    // A Fenwick tree, which counts from 1, so slot 0 stays unused. Level 0 must never be passed to
    // set: its lowest set bit is 0 and the loop would not advance.
    explicit LevelMinimum(std::size_t levels) : tree_(levels + 1, kNone) {}
    void set(std::size_t level, std::size_t value) {
        // Adding the lowest set bit visits each slot whose span includes the level: with 8 levels,
        // set(3) updates slots 3, 4 and 8.
        for (; level < tree_.size(); level += level & (~level + 1))
            tree_[level] = std::min(tree_[level], value);
    }
    std::size_t query(std::size_t level) const {
        std::size_t best = kNone;
        // Removing the lowest set bit covers 1..level with disjoint spans: query(7) reads slots 7,
        // 6 and 4, and so finds what set(3) left in slot 4. Levels beyond the tree count as its
        // highest.
        for (level = std::min(level, tree_.size() - 1); level > 0; level -= level & (~level + 1)) {
            best = std::min(best, tree_[level]);
        }
        return best;
    }
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

private:
    std::vector<std::size_t> tree_;
};

template <typename Document>
FormatInfo fitz_format(std::string format, std::string name, std::vector<std::string> extensions) {
    return make_format_info<Document>(std::move(format), std::move(name), std::move(extensions),
                                      FITZ_DOCUMENT_CAPABILITIES);
}

}  // namespace

// Table of contents

std::shared_ptr<Section> toc_from_outline(const std::vector<OutlineEntry>& entries,
                                          std::size_t page_count, std::string title) {
    // Signed, so that a document without pages gives -1. Its root then covers page 0 alone and is
    // returned without sections.
    const long long last = static_cast<long long>(page_count) - 1;
    auto root = Section::create(std::move(title),
                                {.pager = Pager{0, static_cast<std::size_t>(std::max(last, 0LL))}});
    if (last < 0) return root;

    // next_first[i]: the first page of the nearest later entry whose level is at most entry i's
    // and that has a target; -1 when there is none.
    const auto level_of = [](const OutlineEntry& entry) {
        // The lower bound keeps level 0 away from LevelMinimum. The upper one limits the size of
        // its tree and puts deeper entries on the deepest permitted level.
        return static_cast<std::size_t>(std::clamp(entry.level, 1, kMaxOutlineDepth));
    };
    std::size_t max_level = 1;
    for (const auto& entry : entries) max_level = std::max(max_level, level_of(entry));
    std::vector<long long> next_first(entries.size(), -1);
    LevelMinimum nearest(max_level);
    // Goes backwards so that the tree holds just the later entries. Indexes fall as the loop runs,
    // so the smallest stored index is the nearest one. For levels 1, 2, 2, 1 on pages 1, 3, 5, 9,
    // next_first becomes 8, 4, 8, -1; in a 10-page document the sections then cover pages 1-8,
    // 3-4, 5-8 and 9-10.
    for (std::size_t i = entries.size(); i-- > 0;) {
        // The query has to precede set, or an entry would find itself as its own successor.
        const std::size_t level = level_of(entries[i]);
        if (const std::size_t j = nearest.query(level); j != LevelMinimum::kNone)
            next_first[i] = entries[j].page - 1;
        // An entry without a target has no start page that could end an earlier section, so it is
        // left out.
        if (entries[i].page > 0) nearest.set(level, i);
    }

    // The sections along the last-child chain below the root: path[0] is the root's last child.
    std::vector<std::shared_ptr<Section>> path;
    long long previous_last = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::size_t level = level_of(entry);
        std::shared_ptr<Section> parent = root;
        std::size_t depth = 0;
        if (level > 1) {
            // A nested entry with no section before it has nothing to hang from and is dropped.
            if (path.empty()) continue;
            // The parent is one level up, or the deepest section there is when the outline skips
            // levels: a level 4 entry straight after a level 1 entry becomes that entry's child.
            const std::size_t at = std::min(level - 2, path.size() - 1);
            parent = path[at];
            depth = at + 1;
        }
        long long first = entry.page - 1;
        // Without a target, the section starts on the page where the previous one ended, or on
        // page 0 if it is the first.
        if (first < 0) first = std::max(previous_last, 0LL);
        if (first > last) continue;
        long long end = next_first[i] < 0 ? last : next_first[i] - 1;
        end = std::min(end, static_cast<long long>(parent->pager->last));
        // Comes last so that a section always holds its own first page. With two entries on page
        // 5, first is 4 and the next start gives an end of 3, which is lifted back to 4.
        end = std::max(end, first);

        Section::Options options{
            .pager = Pager{static_cast<std::size_t>(first), static_cast<std::size_t>(end)}};
        if (entry.name) options.data["html_file"] = *entry.name;
        auto section = Section::create(entry.title, std::move(options));
        parent->append(section);
        // Cuts the chain back to the parent, so that this section replaces the former last child
        // and everything below it.
        path.resize(depth);
        path.push_back(std::move(section));
        previous_last = end;
    }
    return root;
}

std::u32string clean_page_text(std::u32string text) {
    // Text below U+0300 is NFC already, and only U+0085 there is a line break to repair: most
    // pages skip the normaliser.
    const bool plain =
        std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x300 && c != 0x85; });
    if (!plain) text = structured_text::repair_text(text);
    return BasePage::normalize_text(std::move(text));
}

// FitzDocument

FitzDocument::~FitzDocument() {
    // An exception leaving a destructor would end the program, so it is logged here instead.
    try {
        close();
    } catch (const std::exception& e) {
        log_exception(*logger(), "Failed to close the document", e);
    }
}

const std::shared_ptr<FitzHandle>& FitzDocument::handle() const {
    if (!handle_) throw DocumentError("The document is not open");
    return handle_;
}

void FitzDocument::read() {
    if (handle_) close();
    const std::string path = get_file_system_path().string();
    // Stays local until the file has opened: after a failure handle_ is still empty and the object
    // counts as closed. The lock sits in an inner block, so it is released before the handle can
    // be freed.
    auto handle = std::make_shared<FitzHandle>();
    const char* magic = fitz_magic();
    {
        std::lock_guard lock(handle->mutex);
        try {
            handle->document = fitz_call(handle->ctx(), [&](fz_context* c) {
                return open_with_magic(c, magic, path.c_str());
            });
        } catch (const FitzError& e) {
            // The errors thrown below carry a general, translated text, so MuPDF's own message
            // goes to the log.
            log_exception(*logger(), "Failed to open document", e);
            // MuPDF names DRM in its messages; a PDF security handler other than the standard
            // one is DRM too.
            if (contains_ignoring_case(e.what(), "drm") ||
                contains_ignoring_case(e.what(), "encryption handler")) {
                throw DocumentRestrictedError(_("Document is encrypted with DRM"));
            }
            throw DocumentError(_("Could not open document"));
        }
    }
    handle_ = std::move(handle);
    BaseDocument::read();
    fz_context* ctx = handle_->ctx();
    fz_document* document = handle_->document;
    bool encrypted = false;
    {
        std::lock_guard lock(handle_->mutex);
        encrypted =
            fitz_call(ctx, [&](fz_context* c) { return fz_needs_password(c, document) != 0; });
    }
    // Takes the mutex itself, which is why the check above released it first. It throws unless the
    // password is accepted, so pages are counted only in an unlocked document.
    if (encrypted) decrypt_document();
    std::lock_guard lock(handle_->mutex);
    try {
        // A negative count would become an enormous size_t, so it is raised to 0.
        page_count_ = static_cast<std::size_t>(std::max(
            0, fitz_call(ctx, [&](fz_context* c) { return fz_count_pages(c, document); })));
    } catch (const FitzError& e) {
        log_exception(*logger(), "Failed to open document", e);
        throw DocumentError(_("Could not open document"));
    }
}

void FitzDocument::decrypt_document() {
    const auto& key = uri().view_args.decryption_key;
    bool authenticated = false;
    if (key) {
        fz_context* ctx = handle_->ctx();
        fz_document* document = handle_->document;
        const char* password = key->c_str();
        std::lock_guard lock(handle_->mutex);
        authenticated = fitz_call(ctx, [&](fz_context* c) {
            return fz_authenticate_password(c, document, password) != 0;
        });
    }
    // A missing key and a rejected one end the same way: the document is closed and the error
    // thrown.
    if (!authenticated) {
        // Taken before closing so that the error can carry this document; null when no shared_ptr
        // owns it.
        auto self = weak_from_this().lock();
        close();
        throw DocumentEncryptedError(std::move(self));
    }
}

void FitzDocument::close() {
    // Makes a repeated close harmless, including the one from the destructor after an explicit
    // call.
    if (!handle_) return;
    decltype(pages_) pages;
    {
        std::lock_guard lock(handle_->mutex);
        pages.swap(pages_);
        page_index_.clear();
    }
    // Pages take the lock to drop their MuPDF page, so they go after it is released.
    pages.clear();
    // Gives up only the document's reference. The handle lives on while a page outside still
    // shares it.
    handle_.reset();
    BaseDocument::close();
}

std::size_t FitzDocument::page_count() {
    // Called for its exception alone: page_count_ keeps its value after close, and this stops a
    // closed document from answering with it.
    handle();
    return page_count_;
}

std::shared_ptr<BasePage> FitzDocument::get_page(std::size_t index) {
    const auto& h = handle();
    if (index >= page_count_)
        throw PaginationError(fmt::format("Page index {} is out of range", index));
    // Declared before the lock: an evicted page drops its MuPDF page under the lock itself.
    std::shared_ptr<BasePage> evicted;
    std::lock_guard lock(h->mutex);
    if (const auto found = page_index_.find(index); found != page_index_.end()) {
        // Moves the hit to the front, marking it as most recently used. Splicing keeps list
        // iterators valid, so page_index_ needs no update.
        pages_.splice(pages_.begin(), pages_, found->second);
        return found->second->second;
    }
    // Made before the list or the index changes, so an exception here leaves both as they were.
    auto page = make_page(index);
    pages_.emplace_front(index, page);
    page_index_[index] = pages_.begin();
    // The new page is already in front, so the least recently used one sits at the back. It loses
    // only the memo's reference; a caller that still holds it can go on using it.
    if (pages_.size() > kPageMemoSize) {
        evicted = std::move(pages_.back().second);
        // Has to run before pop_back, since the key is read from the element being removed.
        page_index_.erase(pages_.back().first);
        pages_.pop_back();
    }
    return page;
}

// Runs with the mutex held, from get_page. The MuPDF page is not loaded here but on the first call
// that needs it.
std::shared_ptr<BasePage> FitzDocument::make_page(std::size_t index) {
    return std::make_shared<FitzPage>(*this, index, handle_);
}

std::vector<OutlineEntry> FitzDocument::outline_entries() {
    const auto& h = handle();
    std::lock_guard lock(h->mutex);
    fz_context* ctx = h->ctx();
    fz_document* document = h->document;
    fz_outline* outline = nullptr;
    try {
        outline = fitz_call(ctx, [&](fz_context* c) { return fz_load_outline(c, document); });
    } catch (const FitzError& e) {
        // A broken outline only costs the table of contents.
        log_exception(*logger(), "Failed to load the document outline", e);
        return {};
    }
    // Declared after the lock and therefore destroyed before it, so the outline is dropped while
    // the mutex is still held.
    std::unique_ptr<fz_outline, std::function<void(fz_outline*)>> guard(
        outline, [ctx](fz_outline* o) { fz_drop_outline(ctx, o); });
    std::vector<OutlineEntry> entries;
    // Pre-order without recursion: outlines from hostile files nest deeply.
    std::vector<std::pair<fz_outline*, int>> stack;
    if (outline) stack.emplace_back(outline, 1);
    while (!stack.empty()) {
        // A copy, not a reference, because pop_back destroys the element.
        const auto [node, level] = stack.back();
        stack.pop_back();
        OutlineEntry entry;
        entry.level = level;
        entry.title = node->title ? node->title : "";
        if (node->page.page >= 0) {
            const fz_location location = node->page;
            // A location that cannot be resolved costs this entry its target, while its title and
            // its children stay in the list.
            try {
                const int number = fitz_call(ctx, [&](fz_context* c) {
                    return fz_page_number_from_location(c, document, location);
                });
                // Pages count from 1 here, leaving 0 for "no target": MuPDF's page 0 is stored as
                // 1.
                entry.page = number >= 0 ? number + 1LL : 0;
            } catch (const FitzError&) {
                entry.page = 0;
            }
        }
        entry.name = named_destination(node->uri);
        entries.push_back(std::move(entry));
        // The sibling is pushed before the child so that the child is popped first. For A with
        // child A1 and sibling B, the order is A, A1, B.
        if (node->next) stack.emplace_back(node->next, level);
        if (node->down) stack.emplace_back(node->down, level + 1);
    }
    return entries;
}

std::shared_ptr<Section> FitzDocument::toc_tree() {
    // Built on the first call and kept. outline_entries and metadata lock for themselves, so no
    // lock is held here. A broken outline gives an empty list, and then the root alone is stored.
    if (!toc_) {
        auto entries = outline_entries();
        toc_ = toc_from_outline(entries, page_count(), metadata().title);
    }
    return *toc_;
}

BookMetadata FitzDocument::metadata() {
    if (!metadata_) metadata_ = compute_metadata();
    return *metadata_;
}

std::string FitzDocument::metadata_value(const char* key) {
    const auto& h = handle();
    std::string value;
    {
        std::lock_guard lock(h->mutex);
        fz_document* document = h->document;
        // The first call, without a buffer, only asks for the size, which includes the terminating
        // zero: "Emma" needs 5.
        const int size = fitz_call(h->ctx(), [&](fz_context* c) {
            return fz_lookup_metadata(c, document, key, nullptr, 0);
        });
        // Covers an absent value, reported as a negative size, and an empty one, whose size of 1
        // is just the terminator.
        if (size <= 1) return "";
        value.resize(static_cast<std::size_t>(size));
        char* buffer = value.data();
        fitz_call(h->ctx(), [&](fz_context* c) {
            return fz_lookup_metadata(c, document, key, buffer, size);
        });
        // Cuts the string at its first zero byte, which removes the terminator that MuPDF wrote
        // into it.
        value.resize(std::char_traits<char>::length(value.c_str()));
    }
    const std::u32string repaired = structured_text::fix_mojibake(utils::utf8_to_utf32(value));
    return utils::utf32_to_utf8(structured_text::strip(repaired));
}

BookMetadata FitzDocument::compute_metadata() {
    BookMetadata metadata;
    metadata.title = metadata_value(FZ_META_INFO_TITLE);
    // Falls back to the file name without its last extension: "books/Emma.xps" gives "Emma".
    if (metadata.title.empty()) metadata.title = std::filesystem::path(uri().path).stem().string();
    metadata.author = metadata_value(FZ_META_INFO_AUTHOR);
    metadata.publication_year = metadata_value(FZ_META_INFO_CREATIONDATE);
    return metadata;
}

std::optional<ImageIO> FitzDocument::get_cover_image() {
    // Stands outside the try, so asking a closed document for its cover throws instead of
    // returning nothing.
    if (page_count() == 0) return std::nullopt;
    try {
        return get_page_image(0, 1.0);
    } catch (const std::exception& e) {
        // Whatever stops the cover, the rest of the information is still shown.
        log_exception(*logger(), "Failed to render the cover", e);
        return std::nullopt;
    }
}

// FitzPage

FitzPage::FitzPage(FitzDocument& document, std::size_t index, std::shared_ptr<FitzHandle> handle)
    : BasePage(document, index), handle_(std::move(handle)) {}

// A page that was never loaded has nothing to drop and skips the lock. Otherwise the lock is
// released at the end of the body, before the handle_ member goes, so the last page can free the
// handle and the mutex in it.
FitzPage::~FitzPage() {
    if (!page_) return;
    std::lock_guard lock(handle_->mutex);
    fz_drop_page(handle_->ctx(), page_);
}

// The caller must hold the mutex. The page is loaded once and kept for later calls; if loading
// throws, page_ stays null and the next call tries again.
fz_page* FitzPage::fitz_page() {
    if (!page_) {
        fz_document* document = handle_->document;
        const int number = static_cast<int>(index());
        page_ = fitz_call(handle_->ctx(),
                          [&](fz_context* c) { return fz_load_page(c, document, number); });
    }
    return page_;
}

std::u32string FitzPage::get_text() {
    std::u32string text;
    {
        std::lock_guard lock(handle_->mutex);
        fz_context* ctx = handle_->ctx();
        fz_page* page = fitz_page();
        // Characters lying outside the page's media box are left out of the text.
        const fz_stext_options options{FZ_STEXT_MEDIABOX_CLIP, 1.0f};
        fz_stext_page* stext = fitz_call(
            ctx, [&](fz_context* c) { return fz_new_stext_page_from_page(c, page, &options); });
        std::unique_ptr<fz_stext_page, std::function<void(fz_stext_page*)>> guard(
            stext, [ctx](fz_stext_page* p) { fz_drop_stext_page(ctx, p); });
        bool first_block = true;
        for (fz_stext_block* block = stext->first_block; block; block = block->next) {
            if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
            // Separators go between items, never after the last one: a block with lines "a" and
            // "b" followed by a block "c" gives "a b\r\nc". Image blocks are passed over earlier
            // and add no break.
            if (!first_block) text += U"\r\n";
            first_block = false;
            bool first_line = true;
            for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
                if (!first_line) text += U' ';
                first_line = false;
                for (fz_stext_char* ch = line->first_char; ch; ch = ch->next)
                    text.push_back(static_cast<char32_t>(ch->c));
            }
        }
    }
    // The mutex is already released here, so cleaning a long text does not hold up other users of
    // the document.
    return clean_page_text(std::move(text));
}

ImageIO FitzPage::get_image(double zoom_factor) {
    // Written as a negated comparison so that NaN is refused too, for which "> 0" is false.
    // Infinity is caught by the second test.
    if (!(zoom_factor > 0) || !std::isfinite(zoom_factor)) {
        throw ValueError(fmt::format("Invalid zoom factor {}", zoom_factor));
    }
    std::lock_guard lock(handle_->mutex);
    fz_page* page = fitz_page();
    const auto zoom = static_cast<float>(zoom_factor);
    const fz_matrix ctm = fz_scale(zoom, zoom);
    const fz_rect bounds = fitz_call(handle_->ctx(), [&](fz_context* c) { return fz_bound_page(c, page); });
    // The page as drawn at its own size bounds what MuPDF scales from (a comic's image), the
    // zoomed one what it scales to.
    check_render_size(fz_round_rect(bounds), "a page");
    const fz_irect bbox = fz_round_rect(fz_transform_rect(bounds, ctm));
    check_render_size(bbox, "a page");
    // The box need not start at 0, so the size is a difference, taken in long long to keep it and
    // the product below from overflowing int. A 600 by 800 page at zoom 1.5 gives 900 by 1200
    // pixels and, at three bytes each, a buffer of 3,240,000 bytes.
    const long long width = static_cast<long long>(bbox.x1) - bbox.x0;
    const long long height = static_cast<long long>(bbox.y1) - bbox.y0;
    // Drawn straight into the image's buffer: no second copy of a large page.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(width * height * 3));
    unsigned char* samples = data.data();
    fitz_call(handle_->ctx(), [&](fz_context* c) { render_page_rgb(c, page, ctm, bbox, samples); });
    return ImageIO(std::move(data), static_cast<int>(width), static_cast<int>(height), "RGB");
}

// Formats

const FormatInfo& FitzXpsDocument::class_info() {
    // Built on the first call and shared afterwards. wxTRANSLATE only marks the name for the
    // message catalogue and leaves it untranslated, so the static does not freeze one language.
    static const FormatInfo info =
        fitz_format<FitzXpsDocument>("xps", wxTRANSLATE("XPS Document"), {"*.xps", "*.oxps"});
    return info;
}

const FormatInfo& FitzCBZDocument::class_info() {
    static const FormatInfo info =
        fitz_format<FitzCBZDocument>("cbz", wxTRANSLATE("Comic Book Archive"), {"*.cbz"});
    return info;
}

const FormatInfo& FitzFB2Document::class_info() {
    // The check is stored as a function, so whether Pandoc is installed is asked when the check
    // runs, not when this static is built.
    static const FormatInfo info = [] {
        FormatInfo i =
            fitz_format<FitzFB2Document>("fb2fitz", wxTRANSLATE("Fiction Book (FB2)"), {"*.fb2"});
        // MuPDF reads FB2 only where Pandoc does not.
        i.check = [] { return !pandoc::is_pandoc_installed(); };
        return i;
    }();
    return info;
}

}  // namespace lexivore::document
