/*
 * Turns annotation records into a plain-text, Markdown or HTML document and writes it to disk.
 * Records first become ExportItems, with book titles and tags looked up in the database; a
 * renderer made through the table at the end then appends a header, the items and a closing part
 * to one in-memory buffer. Stored text passes through export_text, which evens out white space and
 * line ends, and for HTML through escaping as well. The buffer and the item counter are not reset,
 * so a renderer object serves for one render_to_file() call.
 */
#include "lexivore/annotation/exporters/renderers.h"

#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "lexivore/logger.h"
#include "lexivore/paths.h"
#include "lexivore/utils/files.h"
#include "lexivore/utils/html.h"

namespace lexivore::annotation::exporters {

namespace {

constexpr std::string_view kRule = "==============================";
constexpr std::string_view kPartsSeparator = " \u2014 ";

// Strips the six ASCII blanks only, so a no-break space stays. The bytes of a multi-byte UTF-8
// character never match, so none is cut in half. For " \tab \n" start stops at 2 and end at 4,
// giving "ab"; all-blank text gives an empty string.
std::string trim(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t start = 0, end = text.size();
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return std::string(text.substr(start, end - start));
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

std::string page_text(const ExportItem& item) {
    // Page numbers are stored from 0, so 0 is shown as "Page 1".
    return i18n::fill_placeholders(_("Page {number}"), fmt::arg("number", item.page_number + 1));
}

template <class A>
std::vector<ExportItem> items_of(const std::vector<A>& records) {
    // Titles are cached for this call: records with book ids 4, 4 and 7 cost two book reads. Tags
    // are still read once per record.
    std::map<std::int64_t, std::string> titles;
    std::vector<ExportItem> items;
    items.reserve(records.size());
    for (const auto& record : records) {
        auto title = titles.find(record.book_id);
        if (title == titles.end()) {
            auto book = database::read_query("Cannot read a book", [&](SQLite::Database& db) {
                return database::get_record<Book>(db, record.book_id);
            });
            // A book that is not found is cached with an empty title, so its next record does not
            // query for it again.
            title = titles.emplace(record.book_id, book ? book->title : std::string()).first;
        }
        items.push_back(ExportItem{title->second, record.page_number, record.section_title,
                                   record.content, database::tags_of<A>(record.id)});
    }
    return items;
}

}  // namespace

std::vector<ExportItem> export_items(const std::vector<Note>& records) { return items_of(records); }
std::vector<ExportItem> export_items(const std::vector<Quote>& records) {
    return items_of(records);
}

std::string export_text(std::string_view text) {
    const std::string trimmed = trim(text);
    std::string out;
    out.reserve(trimmed.size());
    // "a\r\n\rb" gives two line ends: the pair at 1 and 2 counts once and the lone CR at 3 once.
    // As the text was trimmed first, the result never ends in a break, and line() adds the only
    // one.
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        const char c = trimmed[i];
        if (c == '\r') {
            if (i + 1 < trimmed.size() && trimmed[i + 1] == '\n') ++i;
            out += kLineEnd;
        } else if (c == '\n') {
            out += kLineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

BaseRenderer::BaseRenderer(std::vector<ExportItem> items, ExportOptions options,
                           const AnnotationFilterCriteria& filter_criteria)
    : items_(std::move(items)),
      options_(std::move(options)),
      tag_(filter_criteria.tag),
      section_title_(filter_criteria.section_title) {
    // Reads items_ because the items parameter has already been moved from. The title is taken
    // from the first item, which relies on the items all belonging to the filter's book. With no
    // items, or a book id of 0, it stays unset.
    if (filter_criteria.book_id && *filter_criteria.book_id != 0 && !items_.empty()) {
        book_title_ = items_.front().book_title;
    }
}

std::filesystem::path BaseRenderer::render_to_file() {
    start_document();
    for (const auto& item : items_) render_item(item);
    end_document();
    // The document is complete before the file is touched, so an exception while rendering leaves
    // an older file unchanged.
    utils::write_file_atomically(options_.output_file, rendered());
    return options_.output_file;
}

// Plain text

void PlainTextRenderer::start_document() {
    if (book_title_) line(export_text(*book_title_));
    if (!section_title_.empty()) {
        line(i18n::fill_placeholders(_("Section: {section_title}"),
                                     fmt::arg("section_title", export_text(section_title_))));
    }
    if (!tag_.empty()) {
        line(i18n::fill_placeholders(_("Tagged: {tag}"), fmt::arg("tag", export_text(tag_))));
    }
    // Written even when no header line comes before it.
    line(kRule);
}

void PlainTextRenderer::render_item(const ExportItem& item) {
    std::vector<std::string> parts;
    if (options_.include_book_title && !item.book_title.empty())
        parts.push_back(export_text(item.book_title));
    if (options_.include_page_number) parts.push_back(page_text(item));
    if (options_.include_section_title && !item.section_title.empty())
        parts.push_back(export_text(item.section_title));
    // With page_number 2 and all options on this reads "Atlas — Page 3 — Intro". An empty title or
    // section drops out together with its separator, and with no parts left the item starts at its
    // content.
    if (!parts.empty()) line(join(parts, kPartsSeparator));
    line(export_text(item.content));
    if (options_.include_tags && !item.tags.empty()) {
        std::vector<std::string> tags;
        for (const auto& tag : item.tags) tags.push_back("#" + export_text(tag));
        line(join(tags, " "));
    }
    line();
}

void PlainTextRenderer::end_document() {
    line();
    line(kRule);
    // write() rather than line(), so the file ends without a line break.
    write(_("End of File"));
}

// Markdown

void MarkdownRenderer::start_document() {
    if (book_title_) line("# " + export_text(*book_title_));
    if (!section_title_.empty()) {
        line("## " +
             i18n::fill_placeholders(_("Section: {section_title}"),
                                     fmt::arg("section_title", export_text(section_title_))));
    }
    if (!tag_.empty()) {
        // The argument name must match the placeholder in the message: {tags} here, {tag} in the
        // plain-text header. They are separate messages for translation.
        line("## " +
             i18n::fill_placeholders(_("Tagged: {tags}"), fmt::arg("tags", export_text(tag_))));
    }
    line(kRule);
}

void MarkdownRenderer::render_item(const ExportItem& item) {
    ++counter_;
    line("## " + std::to_string(counter_));
    std::vector<std::string> parts;
    if (options_.include_book_title && !item.book_title.empty())
        parts.push_back("**" + export_text(item.book_title) + "**");
    if (options_.include_page_number) parts.push_back(page_text(item));
    if (options_.include_section_title && !item.section_title.empty())
        parts.push_back(export_text(item.section_title));
    if (!parts.empty()) line(join(parts, kPartsSeparator));
    line(export_text(item.content));
    if (options_.include_tags && !item.tags.empty()) {
        std::vector<std::string> tags;
        for (const auto& tag : item.tags) tags.push_back(export_text(tag));
        line(_("Tagged") + ": " + join(tags, " "));
    }
    line();
}

void MarkdownRenderer::end_document() { line(); }

// HTML

namespace {
// Evens out the text first and escapes it last. Translated labels go through here as well as
// stored text, so a "<" in either is shown as a character instead of starting a tag.
std::string html(std::string_view text) { return utils::escape_html(export_text(text)); }
}  // namespace

void HTMLRenderer::start_document() {
    std::vector<std::pair<std::string, std::string>> headers;
    if (book_title_ && !trim(*book_title_).empty())
        headers.emplace_back(_("Book"), trim(*book_title_));
    if (!trim(section_title_).empty()) headers.emplace_back(_("Section"), trim(section_title_));
    if (!trim(tag_).empty()) headers.emplace_back(_("Tag"), "# " + trim(tag_));
    std::vector<std::string> title;
    for (const auto& header : headers) title.push_back(html(header.second));

    line("<!doctype html>");
    line("<html>");
    line("<head>");
    line("<meta charset=\"UTF-8\">");
    line("<title>" + join(title, kPartsSeparator) + "</title>");
    line("</head>");
    line("<body>");
    line("<h1>" + html(_("Exported Annotations")) + "</h1>");
    for (const auto& [label, value] : headers) {
        line("<h2>" + html(label) + ": " + html(value) + "</h2>");
    }
}

void HTMLRenderer::render_item(const ExportItem& item) {
    ++counter_;
    const std::string number = std::to_string(counter_);
    line("<section aria-label=\"" + html(_("Annotation")) + "\">");
    line("<h3>" + number + "</h3>");
    std::string parts = "<p>";
    // Unlike the text formats, an enabled but empty title still gets its span; the section below
    // does the same.
    if (options_.include_book_title) parts += "<span>" + html(item.book_title) + "</span> ";
    if (options_.include_page_number) {
        parts +=
            "<span>" + html(_("Page")) + ": " + std::to_string(item.page_number + 1) + "</span> ";
    }
    if (options_.include_section_title) parts += "<span>" + html(item.section_title) + "</span> ";
    line(parts + "</p>");
    // The button finds its text by id: the second item's button targets "#annotationtext2", the id
    // of the blockquote below. The shared number keeps ids unique within the document, so both
    // places must change together.
    line("<button data-clipboard-target=\"#annotationtext" + number + "\" aria-label=\"" +
         html(_("Copy to clipboard")) + "\">&#x1F4CB;</button>");
    line("<p><article><blockquote id=\"annotationtext" + number + "\">");
    line(html(item.content));
    line("</blockquote></article></p>");
    if (options_.include_tags && !item.tags.empty()) {
        std::string tags = "<p><aside aria-label=\"" + html(_("Tags")) + "\">";
        for (const auto& tag : item.tags) tags += "<span># " + html(tag) + "</span>";
        line(tags + "</aside></p>");
    }
    write("<hr /></section>");
}

void HTMLRenderer::end_document() {
    // The order matters: this script defines ClipboardJS, which the next one uses to attach to the
    // buttons.
    line("<script>" + clipboard_script() + "</script>");
    line("<script>new ClipboardJS(\"button\");</script>");
    line("</body>");
    write("</html>");
}

std::string HTMLRenderer::clipboard_script() {
    // Read on the first call and kept for the life of the process. A failure is kept as well, so
    // it is logged once and later exports also go on with an empty script.
    static const std::string script = [] {
        const auto path = resources_path() / "clipboard.js";
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        // Reading through rdbuf() leaves the stream's own state alone, so the !in test below
        // reports a failed open, while body.empty() catches an empty file.
        text << in.rdbuf();
        std::string body = text.str();
        // Inlined as it is, so it must not end the element early.
        if (!in || body.empty() || body.find("</script") != std::string::npos) {
            get_logger("annotation")
                ->error("The copy script {} is missing or unusable", path.string());
            return std::string();
        }
        return body;
    }();
    return script;
}

// The table

std::string RendererInfo::display_name() const { return _(display_name_msgid); }

namespace {
template <class R>
RendererFactory factory() {
    // The filter is only needed during construction: the renderer copies its tag and section
    // title, so the caller's object need not outlive this call.
    return [](std::vector<ExportItem> items, ExportOptions options,
              const AnnotationFilterCriteria& filter) -> std::unique_ptr<BaseRenderer> {
        return std::make_unique<R>(std::move(items), std::move(options), filter);
    };
}
}  // namespace

const std::vector<RendererInfo>& renderers() {
    // wxTRANSLATE only marks the names for extraction and leaves the literals as they are, so
    // translation happens in display_name() at each call, not when the table is built. The string
    // views point at literals and stay valid throughout.
    static const std::vector<RendererInfo> table = {
        {"text", wxTRANSLATE("Plain Text"), ".txt", factory<PlainTextRenderer>()},
        {"html", wxTRANSLATE("HTML"), ".html", factory<HTMLRenderer>()},
        {"markdown", wxTRANSLATE("Markdown"), ".md", factory<MarkdownRenderer>()},
    };
    return table;
}

}  // namespace lexivore::annotation::exporters
