// Writing a list of comments or highlights, as a manager shows it, to a plain-text, Markdown or
// HTML file. A renderer builds the whole document in memory and replaces the file in one go.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexivore/annotation/annotator.h"
#include "lexivore/annotation/exporters/export_options.h"

namespace lexivore::annotation::exporters {

// One exported comment or highlight with what the options may show of it.
struct ExportItem {
    std::string book_title;
    std::int64_t page_number = 0;
    std::string section_title;
    std::string content;
    std::vector<std::string> tags;
};

// The items of stored records, with their books' titles and their tags.
std::vector<ExportItem> export_items(const std::vector<Note>& records);
std::vector<ExportItem> export_items(const std::vector<Quote>& records);

// The platform's line ending, written once for every line break.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

// Surrounding white space removed; every line break (CR LF, CR or LF) as one kLineEnd.
std::string export_text(std::string_view text);

class BaseRenderer {
  public:
    BaseRenderer(std::vector<ExportItem> items, ExportOptions options,
                 const AnnotationFilterCriteria& filter_criteria);
    virtual ~BaseRenderer() = default;

    virtual void start_document() = 0;
    virtual void end_document() = 0;
    virtual void render_item(const ExportItem& item) = 0;
    // The document rendered so far.
    virtual std::string rendered() const = 0;

    // Renders everything and replaces `output_file` with it (UTF-8, no byte-order mark);
    // OSError when it cannot be written, an older file then left as it was.
    std::filesystem::path render_to_file();

  protected:
    std::vector<ExportItem> items_;
    ExportOptions options_;
    // The first item's book when the export is for one book.
    std::optional<std::string> book_title_;
    std::string tag_;
    std::string section_title_;
};

class TextRenderer : public BaseRenderer {
  public:
    using BaseRenderer::BaseRenderer;
    std::string rendered() const override { return buffer_; }

  protected:
    void write(std::string_view text) { buffer_ += text; }
    void line(std::string_view text = {}) {
        buffer_ += text;
        buffer_ += kLineEnd;
    }
    std::string buffer_;
};

class PlainTextRenderer : public TextRenderer {
  public:
    using TextRenderer::TextRenderer;
    void start_document() override;
    void end_document() override;
    void render_item(const ExportItem& item) override;
};

class MarkdownRenderer : public TextRenderer {
  public:
    using TextRenderer::TextRenderer;
    void start_document() override;
    void end_document() override;
    void render_item(const ExportItem& item) override;

  protected:
    // The number of the item being rendered, from 1.
    int counter_ = 0;
};

class HTMLRenderer : public MarkdownRenderer {
  public:
    using MarkdownRenderer::MarkdownRenderer;
    void start_document() override;
    void end_document() override;
    void render_item(const ExportItem& item) override;

    // The copy buttons' script, read from the resources; empty (and logged) when missing.
    static std::string clipboard_script();
};

using RendererFactory = std::function<std::unique_ptr<BaseRenderer>(
    std::vector<ExportItem>, ExportOptions, const AnnotationFilterCriteria&)>;

struct RendererInfo {
    std::string_view name;
    // Untranslated; display_name() translates it.
    std::string_view display_name_msgid;
    std::string_view output_ext;
    RendererFactory make;

    std::string display_name() const;
};

// Plain text, HTML, Markdown: the order of the format choice.
const std::vector<RendererInfo>& renderers();

}  // namespace lexivore::annotation::exporters
