/*
 * Reads PDFs through two libraries: MuPDF opens and renders the file and gives its outline and
 * metadata, while poppler, opened on the same path, gives page text and page labels. read() comes
 * first: it opens both sides, checks the claimed page count and puts the poppler document into a
 * PopplerPdf that pages made later share. When poppler cannot open the file, page text falls back
 * to MuPDF and labels are empty. Where both locks are needed, the handle's lock is taken before
 * the process-wide poppler lock; the opposite order could deadlock two threads.
 */
#include "lexivore/document/formats/fitz_pdf_document.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <mupdf/pdf.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include "lexivore/errors.h"
#include "lexivore/i18n/locale_info.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/structured_text/string_builder.h"
#include "lexivore/structured_text/text_repair.h"
#include "lexivore/utils/text.h"

namespace lexivore::document {

namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("document.fitz"); }

// Poppler's global parameters are shared by the whole process: one poppler call at a time.
// Always taken after the document's own lock.
std::mutex& poppler_mutex() {
    // Built on first use, which C++ makes thread-safe, so two threads that open their first PDF
    // together still get the same mutex.
    static std::mutex mutex;
    return mutex;
}

// Called from inside poppler, so no exception may leave it: a failing log sink costs the message,
// not the poppler call.
void log_poppler_message(const std::string& message, void*) {
    try {
        logger()->debug("poppler: {}", message);
    } catch (...) {
    }
}

// A one-page PDF with an exact cross-reference table.
std::string tiny_pdf() {
    // Objects 1 to 3 in file order; the references "2 0 R", "3 0 R" and "1 0 R" depend on this
    // order.
    const char* objects[] = {"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                             "<</Type/Page/Parent 2 0 R/MediaBox[0 0 1 1]>>"};
    std::string pdf = "%PDF-1.4\n";
    std::string xref = "xref\n0 4\n0000000000 65535 f \n";
    for (int i = 0; i < 3; ++i) {
        // The offset is noted before the object is appended, so it points at the object's first
        // byte. The header takes 9 bytes and the first object 45, which gives 0000000009 and then
        // 0000000054. Each entry must be exactly 20 bytes long, hence the space before the line
        // feed.
        xref += fmt::format("{:010d} 00000 n \n", pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    // The table follows the objects directly, so the size of the body is the table's own offset,
    // as startxref needs it.
    const std::size_t start = pdf.size();
    return pdf + xref +
           fmt::format("trailer\n<</Size 4/Root 1 0 R>>\nstartxref\n{}\n%%EOF\n", start);
}

// Poppler builds its global parameters with the first open document and frees them with the
// last one; building them again costs about a millisecond per open. One tiny document held for
// the life of the process keeps them. Called with the poppler lock held.
void prepare_poppler() {
    static std::once_flag once;
    // Runs once per process; later calls return at once.
    std::call_once(once, [] {
        poppler::set_debug_error_function(log_poppler_message, nullptr);
        // Poppler reads raw data in place without copying it, so the bytes must outlive the
        // keeper. As statics are destroyed in reverse order of construction, declaring the bytes
        // first ensures that.
        static const std::string bytes = tiny_pdf();
        static const std::unique_ptr<poppler::document> keeper(
            poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    });
}

// Turns a reading mode into poppler's layout by way of the shared table. A mode without an entry
// gets the same layout as DEFAULT.
poppler::page::text_layout_enum poppler_layout(ReadingMode mode) {
    const auto& table = LEXIVORE_READING_MODE_TO_XPDF_READING_MODE();
    const auto found = table.find(mode);
    const PopplerTextLayout layout =
        found != table.end() ? found->second : PopplerTextLayout::non_raw_non_physical;
    switch (layout) {
        case PopplerTextLayout::physical:
            return poppler::page::physical_layout;
        case PopplerTextLayout::raw_order:
            return poppler::page::raw_order_layout;
        case PopplerTextLayout::non_raw_non_physical:
            break;
    }
    return poppler::page::non_raw_non_physical_layout;
}

// Joins surrogate pairs into single characters: 0xD83D 0xDE00 becomes 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. A surrogate without its partner becomes U+FFFD, so the result never holds a
// surrogate, and the unit after it is still read on its own.
std::u32string utf16_to_utf32(const poppler::ustring& text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            out.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // The low half is already used; without this step it would come out again as U+FFFD.
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            out.push_back(0xFFFD);
        } else {
            out.push_back(unit);
        }
    }
    return out;
}

// False for empty text, so a caller never takes a missing field for the number 0.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Expects digits already checked by all_digits. The longest field passed in is a four-digit year,
// so the int cannot overflow.
int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// The instant in the document language's medium date and time format, in the local time zone.
std::string format_creation_date(std::chrono::sys_seconds time, const std::string& language) {
    std::optional<i18n::LocaleInfo> locale;
    try {
        locale.emplace(language);
    } catch (const ValueError&) {
        // A language code that the locale class refuses still gets a readable date, in English
        // form.
        locale.emplace("en");
    }
    // Kept in seconds: the clock's own time points overflow outside the years 1678 to 2262.
    return locale->format_datetime(time, false, "medium", true);
}

// PDFDocEncoding at 0x18-0x1F and 0x80-0xA0 (0x9F has no character); 0xA1-0xFF are Latin-1.
constexpr char32_t kPdfDocLow[8] = {0x02D8, 0x02C7, 0x02C6, 0x02D9, 0x02DD, 0x02DB, 0x02DA, 0x02DC};
// Index i stands for byte 0x80 + i, so the zero at index 31 is the gap at 0x9F.
constexpr char32_t kPdfDocHigh[33] = {
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0x0000, 0x20AC};

}  // namespace

// The poppler side of an open PDF, shared by the document and its pages.
struct PopplerPdf {
    // Set by read() before any page can share it, and already unlocked by then.
    std::unique_ptr<poppler::document> document;
    poppler::page::text_layout_enum layout = poppler::page::non_raw_non_physical_layout;

    // Runs when the document and its last page have let go, on whichever thread that happens. It
    // takes the poppler lock itself, so the last reference must not be dropped by code that
    // already holds it: the mutex is not recursive.
    ~PopplerPdf() {
        std::lock_guard lock(poppler_mutex());
        document.reset();
    }
};

const std::map<ReadingMode, PopplerTextLayout>& LEXIVORE_READING_MODE_TO_XPDF_READING_MODE() {
    static const std::map<ReadingMode, PopplerTextLayout> table{
        {ReadingMode::DEFAULT, PopplerTextLayout::non_raw_non_physical},
        {ReadingMode::READING_ORDER, PopplerTextLayout::raw_order},
        {ReadingMode::PHYSICAL, PopplerTextLayout::physical},
    };
    return table;
}

// Reads "D:YYYYMMDDHHmmSS" with an optional zone; the "D:" may be absent.
// "D:20240131120000+05'30'" gives an offset of 19800 seconds and the instant 06:30:00 UTC. Without
// a signed zone the offset is 0, so the time is taken as UTC. Anything malformed gives nullopt.
std::optional<PdfDate> parse_pdf_date(std::string_view value) {
    if (value.starts_with("D:")) value.remove_prefix(2);
    // All fourteen digits are required: a shortened date such as "D:2024" is refused, and the
    // substr calls below stay in range.
    if (value.size() < 14 || !all_digits(value.substr(0, 14))) return std::nullopt;
    const int year = number(value.substr(0, 4));
    const int month = number(value.substr(4, 2));
    const int day = number(value.substr(6, 2));
    const int hour = number(value.substr(8, 2));
    const int minute = number(value.substr(10, 2));
    const int second = number(value.substr(12, 2));
    value.remove_prefix(14);
    // Built unchecked; date.ok() below rejects impossible days such as 30 February.
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // Year 0 has no common written form; such a value is kept as the file gives it.
    if (year < 1 || !date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::chrono::seconds offset{0};
    if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
        const int sign = value[0] == '-' ? -1 : 1;
        value.remove_prefix(1);
        if (value.size() < 2 || !all_digits(value.substr(0, 2))) return std::nullopt;
        const int offset_hours = number(value.substr(0, 2));
        value.remove_prefix(2);
        // The apostrophe is optional, so +0530 and +05'30' read the same. Missing minutes count as
        // 0, and text after the minutes is ignored.
        if (value.starts_with("'")) value.remove_prefix(1);
        int offset_minutes = 0;
        if (value.size() >= 2 && all_digits(value.substr(0, 2)))
            offset_minutes = number(value.substr(0, 2));
        if (offset_hours > 23 || offset_minutes > 59) return std::nullopt;
        offset = std::chrono::seconds(sign * (3600 * offset_hours + 60 * offset_minutes));
    }
    const auto local = std::chrono::sys_days(date) + std::chrono::hours(hour) +
                       std::chrono::minutes(minute) + std::chrono::seconds(second);
    // A zone ahead of UTC has a positive offset, so subtracting it turns local time into UTC.
    return PdfDate{std::chrono::sys_seconds(local - offset), offset};
}

// Gives the password in PDFDocEncoding, or nullopt when there is nothing new to try: either a
// character has no byte there, or the password is plain ASCII and its bytes would equal the UTF-8
// ones. "é" goes from the two bytes C3 A9 to the single byte E9.
std::optional<std::string> pdf_doc_encoded_password(std::string_view utf8) {
    std::string bytes;
    bool changed = false;
    for (char32_t c : utils::utf8_to_utf32(utf8)) {
        int byte = -1;
        if (c < 0x80) {
            byte = static_cast<int>(c);
        } else if (c >= 0xA1 && c <= 0xFF && c != 0xAD) {
            byte = static_cast<int>(c);
        } else {
            for (int i = 0; i < 8 && byte < 0; ++i) {
                if (kPdfDocLow[i] == c) byte = 0x18 + i;
            }
            for (int i = 0; i < 33 && byte < 0; ++i) {
                if (kPdfDocHigh[i] == c && c != 0) byte = 0x80 + i;
            }
        }
        if (byte < 0) return std::nullopt;
        // Both tests matter: a character from the low table, such as U+02D8, becomes 0x18, a byte
        // below 0x80, yet differs from its UTF-8 form.
        changed = changed || byte >= 0x80 || c >= 0x80;
        bytes.push_back(static_cast<char>(byte));
    }
    if (!changed) return std::nullopt;
    return bytes;
}

// FitzPdfDocument

void FitzPdfDocument::read() {
    // Must run first, since handle() throws until the base class has opened the document.
    FitzDocument::read();
    const auto& h = handle();
    const auto layout = poppler_layout(reading_options().reading_mode);
    const std::string path = get_file_system_path().string();
    const std::string password = uri().view_args.decryption_key.value_or("");

    // A unique_lock rather than a lock_guard, because the page count check below has to release it
    // early.
    std::unique_lock lock(h->mutex);
    fz_document* document = h->document;
    // Each page is an object of its own, so a page count beyond the file's objects is false;
    // believed, it would send every walk over the pages through a billion missing ones.
    std::size_t objects = std::numeric_limits<std::size_t>::max();
    try {
        // When the document has no PDF side, or counting fails, the limit stays so high that the
        // page count check lets the document through.
        objects = static_cast<std::size_t>(std::max(0, fitz_call(h->ctx(), [&](fz_context* c) {
            pdf_document* pdf = pdf_specifics(c, document);
            return pdf != nullptr ? pdf_xref_len(c, pdf) : std::numeric_limits<int>::max();
        })));
    } catch (const FitzError& e) {
        log_exception(*logger(), "Failed to count the objects of the document", e);
    }
    if (page_count() > objects) {
        logger()->error("The document claims {} pages but holds only {} objects", page_count(),
                        objects);
        // Released before close(), which gives up the document behind this handle; the lock must
        // not still refer to its mutex then.
        lock.unlock();
        close();
        throw DocumentError(_("Could not open document"));
    }
    try {
        // Looked up once here and handed to each page, so that a document without labels costs no
        // poppler call per page. A failure is logged and reading goes on.
        has_page_labels_ = fitz_call(h->ctx(), [&](fz_context* c) {
            pdf_document* pdf = pdf_specifics(c, document);
            return pdf != nullptr &&
                   pdf_is_dict(c, pdf_dict_getp(c, pdf_trailer(c, pdf), "Root/PageLabels")) != 0;
        });
    } catch (const FitzError& e) {
        log_exception(*logger(), "Failed to read the page labels", e);
    }

    std::lock_guard poppler_lock(poppler_mutex());
    prepare_poppler();
    // The one password is offered as both owner and user password. Declared after the poppler
    // lock, this object is destroyed before that lock is released on the early return below.
    std::unique_ptr<poppler::document> text_document(
        poppler::document::load_from_file(path, password, password));
    // MuPDF takes a UTF-8 password for every security handler; poppler wants the older ones'
    // passwords in PDFDocEncoding.
    if (text_document && text_document->is_locked()) {
        if (const auto encoded = pdf_doc_encoded_password(password))
            text_document->unlock(*encoded, *encoded);
    }
    // Not an error for the caller: MuPDF has the document open already, so only poppler's text and
    // labels are lost.
    if (!text_document || text_document->is_locked()) {
        logger()->warn("Poppler could not open {}; page text comes from MuPDF", path);
        return;
    }
    poppler_ = std::make_shared<PopplerPdf>();
    poppler_->document = std::move(text_document);
    poppler_->layout = layout;
}

// Walks the linked outline items, First for children and Next for siblings, with an explicit
// stack. A node that cannot be read or was seen before is skipped together with whatever is
// reachable only through it, since its links are pushed at the end of the loop body.
std::vector<OutlineEntry> FitzPdfDocument::outline_entries() {
    const auto& h = handle();
    std::lock_guard lock(h->mutex);
    fz_context* ctx = h->ctx();
    fz_document* document = h->document;
    pdf_document* pdf = pdf_specifics(ctx, document);
    std::vector<OutlineEntry> entries;
    pdf_obj* first = nullptr;
    try {
        first = fitz_call(ctx, [&](fz_context* c) {
            return pdf_dict_get(c, pdf_dict_getp(c, pdf_trailer(c, pdf), "Root/Outlines"),
                                PDF_NAME(First));
        });
    } catch (const FitzError& e) {
        log_exception(*logger(), "Failed to load the document outline", e);
        return entries;
    }
    std::unordered_set<int> visited;
    // Pre-order without recursion: outlines from hostile files nest deeply.
    std::vector<std::pair<pdf_obj*, int>> stack;
    if (first) stack.emplace_back(first, 1);
    while (!stack.empty()) {
        // Named copies, not a structured binding: the lambda below captures them.
        pdf_obj* const node = stack.back().first;
        const int level = stack.back().second;
        stack.pop_back();
        struct Item {
            // The title and destination name are borrowed from MuPDF, so they are copied into the
            // entry while the lock is held. The uri is allocated for the caller and has to be
            // freed.
            const char* title;
            char* uri;
            pdf_obj* next;
            pdf_obj* down;
            const char* dest_name;
            int number;
        };
        Item item{};
        try {
            item = fitz_call(ctx, [&](fz_context* c) {
                Item out{};
                // Leaves the title null, which the check after the call takes as "not an outline
                // item". A dictionary without a Title yields an empty string and is kept.
                if (!pdf_is_dict(c, node)) return out;
                out.number = pdf_to_num(c, node);
                out.title = pdf_dict_get_text_string(c, node, PDF_NAME(Title));
                out.next = pdf_dict_get(c, node, PDF_NAME(Next));
                out.down = pdf_dict_get(c, node, PDF_NAME(First));
                // A named destination, directly or through a GoTo action.
                pdf_obj* dest = pdf_dict_get(c, node, PDF_NAME(Dest));
                if (!dest) dest = pdf_dict_get(c, pdf_dict_get(c, node, PDF_NAME(A)), PDF_NAME(D));
                if (pdf_is_name(c, dest))
                    out.dest_name = pdf_to_name(c, dest);
                else if (pdf_is_string(c, dest))
                    out.dest_name = pdf_to_text_string(c, dest);
                return out;
            });
        } catch (const FitzError&) {
            continue;
        }
        if (item.title == nullptr) continue;  // not an outline item
        // Direct objects cannot loop; indirect ones are visited once.
        if (item.number > 0 && !visited.insert(item.number).second) continue;
        OutlineEntry entry;
        entry.level = level;
        entry.title = item.title;
        try {
            item.uri = fitz_call(ctx, [&](fz_context* c) {
                pdf_obj* dest = pdf_dict_get(c, node, PDF_NAME(Dest));
                if (dest) return pdf_parse_link_dest(c, pdf, dest);
                pdf_obj* action = pdf_dict_get(c, node, PDF_NAME(A));
                return action ? pdf_parse_link_action(c, pdf, action, -1)
                              : static_cast<char*>(nullptr);
            });
        } catch (const FitzError&) {
            item.uri = nullptr;  // a broken destination only costs this entry its target
        }
        // Frees the link text at the end of each round, also when something below throws. The
        // deleter is not run for a null pointer.
        const std::unique_ptr<char, std::function<void(char*)>> uri_guard(
            item.uri, [ctx](char* p) { fz_free(ctx, p); });
        if (item.uri) {
            const char* uri = item.uri;
            try {
                const int number = fitz_call(ctx, [&](fz_context* c) {
                    // A link out of the document has no page here; -1 then becomes page 0, the
                    // mark for "no target".
                    if (fz_is_external_link(c, uri)) return -1;
                    return fz_page_number_from_location(
                        c, document, fz_resolve_link(c, document, uri, nullptr, nullptr));
                });
                // MuPDF counts pages from 0 and entries from 1, so its page 0 becomes 1.
                entry.page = number >= 0 ? number + 1LL : 0;
            } catch (const FitzError&) {
                entry.page = 0;
            }
        }
        if (item.dest_name && *item.dest_name) entry.name = item.dest_name;
        entries.push_back(std::move(entry));
        // The child is pushed last and so popped first: its whole subtree comes out before the
        // next sibling. A with child B and sibling C gives A, B, C at levels 1, 2, 1.
        if (item.next) stack.emplace_back(item.next, level);
        if (item.down) stack.emplace_back(item.down, level + 1);
    }
    return entries;
}

void FitzPdfDocument::close() {
    // Drops only the document's share: pages still in use keep the poppler document alive through
    // their own.
    poppler_.reset();
    FitzDocument::close();
}

// Only hands over shared pointers and a flag, so it takes no lock, as its caller already holds the
// handle's.
std::shared_ptr<BasePage> FitzPdfDocument::make_page(std::size_t index) {
    return std::make_shared<FitzPdfPage>(*this, index, handle(), poppler_, has_page_labels_);
}

// The base class leaves the raw PDF date in publication_year. A date that parses moves to
// creation_date in readable form and the year field is emptied; one that does not stays there
// unchanged.
BookMetadata FitzPdfDocument::compute_metadata() {
    BookMetadata metadata = FitzDocument::compute_metadata();
    if (metadata.publication_year.empty()) return metadata;
    if (const auto date = parse_pdf_date(metadata.publication_year)) {
        std::string locale = "en";
        try {
            locale = language();
        } catch (const DocumentError& e) {
            log_exception(*logger(), "Failed to recognize document language", e);
        }
        metadata.creation_date = format_creation_date(date->time, locale);
        metadata.publication_year.clear();
    } else {
        logger()->warn("Failed to parse pdf creation date");
    }
    return metadata;
}

const FormatInfo& FitzPdfDocument::class_info() {
    static const FormatInfo info = [] {
        FormatInfo i = make_format_info<FitzPdfDocument>(
            "pdf", wxTRANSLATE("Portable Document (PDF)"), {"*.pdf"},
            FITZ_DOCUMENT_CAPABILITIES | DocumentCapability::PAGE_LABELS);
        // These are the modes with an entry in the layout table; a mode added here alone would
        // silently get the default layout.
        i.supported_reading_modes = {ReadingMode::DEFAULT, ReadingMode::READING_ORDER,
                                     ReadingMode::PHYSICAL};
        return i;
    }();
    return info;
}

// FitzPdfPage

FitzPdfPage::FitzPdfPage(FitzPdfDocument& document, std::size_t index,
                         std::shared_ptr<FitzHandle> handle, std::shared_ptr<PopplerPdf> poppler,
                         bool has_labels)
    : FitzPage(document, index, std::move(handle)),
      poppler_(std::move(poppler)),
      has_labels_(has_labels) {}

std::u32string FitzPdfPage::get_text() {
    if (!poppler_) return FitzPage::get_text();
    poppler::ustring raw;
    {
        // Both locks end with this block, so the conversion and clean-up below do not hold up
        // other threads. The page object is declared last and therefore destroyed while they are
        // still held.
        std::lock_guard lock(handle().mutex);
        std::lock_guard poppler_lock(poppler_mutex());
        std::unique_ptr<poppler::page> page(
            poppler_->document->create_page(static_cast<int>(index())));
        // An empty rectangle means the whole page. When poppler cannot create the page, raw stays
        // empty and so does the text.
        if (page) raw = page->text(poppler::rectf(), poppler_->layout);
    }
    std::u32string text = utf16_to_utf32(raw);
    // Poppler ends a page with a form feed, sometimes with a line feed only.
    if (!text.empty() && (text.back() == U'\f' || text.back() == U'\n')) text.pop_back();
    return clean_page_text(std::move(text));
}

// Empty when the document defines no labels, poppler is not available or the page cannot be
// created, so callers need their own fallback such as the page number.
std::string FitzPdfPage::get_label() {
    if (!has_labels_ || !poppler_) return "";
    poppler::ustring raw;
    {
        std::lock_guard lock(handle().mutex);
        std::lock_guard poppler_lock(poppler_mutex());
        std::unique_ptr<poppler::page> page(
            poppler_->document->create_page(static_cast<int>(index())));
        if (page) raw = page->label();
    }
    return utils::utf32_to_utf8(structured_text::strip(utf16_to_utf32(raw)));
}

}  // namespace lexivore::document
