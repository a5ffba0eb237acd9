// Small PDF files written at test time (and by the benchmarks): objects with exact
// cross-reference offsets, text pages, outlines, page labels and named destinations.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace lexivore::testing {

// A PDF built object by object; offsets in the cross-reference table are exact.
class PdfBuilder {
public:
    // Reserves an object number (for forward references).
    int reserve() {
        // Numbers start at 1, so object n sits at index n - 1; number 0 is left to the free entry
        // that heads the cross-reference table.
        objects_.emplace_back();
        return static_cast<int>(objects_.size());
    }
    void set(int number, std::string body) {
        // The number must come from `reserve` or `add`; `at` throws for others, including 0.
        // Setting a number again replaces its body.
        objects_.at(static_cast<std::size_t>(number - 1)) = std::move(body);
    }
    int add(std::string body) {
        const int number = reserve();
        set(number, std::move(body));
        return number;
    }
    int add_stream(const std::string& data, const std::string& dict = "") {
        // The length counts the data's bytes alone, without the newline before "endstream":
        // "hello" gives /Length 5. `dict` holds further dictionary entries written as they are.
        return add(
            fmt::format("<< /Length {} {}>>\nstream\n{}\nendstream", data.size(), dict, data));
    }
    std::string build(int root, const std::string& trailer_extra = "") const {
        std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            // The offset is taken before the object is appended, so it points at the object's
            // number. The header is 15 bytes long, which puts object 1 at offset 15.
            offsets.push_back(out.size());
            // A number that was reserved but never set is still written, as "null", so the
            // numbering and the table stay without gaps.
            out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1,
                               objects_[i].empty() ? "null" : objects_[i]);
        }
        const std::size_t xref = out.size();
        // The count is one more than the objects because of the free entry 0. Each entry has to be
        // exactly 20 bytes, since readers find entries by multiplication; the space before each
        // newline is part of that.
        out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects_.size() + 1);
        for (std::size_t offset : offsets) out += fmt::format("{:010d} 00000 n \n", offset);
        out += fmt::format("trailer\n<< /Size {} /Root {} 0 R {}>>\nstartxref\n{}\n%%EOF\n",
                           objects_.size() + 1, root, trailer_extra, xref);
        return out;
    }

private:
    std::vector<std::string> objects_;
};

// Text shown at (x, y) in 12-point Helvetica, as a content stream piece.
inline std::string pdf_text(double x, double y, const std::string& text, double size = 12) {
    // The text goes between the parentheses unescaped, so callers must escape backslashes and
    // unbalanced parentheses themselves. The font name F1 has to match the page resources that
    // `make_pdf` writes.
    return fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
}

// A page of lines from the top, 20 points apart.
inline std::string pdf_lines(const std::vector<std::string>& lines) {
    std::string content;
    // Each line sits 20 below the last, so the third is at y 720. There is no page break: the 38th
    // line is at y 20, and the 39th reaches 0, the lower edge of the page.
    double y = 760;
    for (const auto& line : lines) {
        content += pdf_text(72, y, line);
        y -= 20;
    }
    return content;
}

// One bookmark with its nested ones. A non-empty `dest` wins over `page`, and the title is written
// between parentheses without escaping.
struct PdfOutlineItem {
    std::string title;
    int page = -1;  // 0-based target page; -1: no destination
    std::vector<PdfOutlineItem> kids;
    std::string dest;  // a destination written as is instead of the page's ("(name)", "[99 /Fit]")
};

// The string fields are PDF syntax copied unchanged into the file, which lets a test write
// malformed or unusual entries too. Empty fields leave their entry out.
struct PdfSpec {
    std::vector<std::string> pages;  // content streams
    std::string info;                // Info dictionary entries ("/Title (x)")
    std::string page_labels;         // the /PageLabels number tree, absent when empty
    std::vector<PdfOutlineItem> outline;
    std::string catalog_extra;                             // more catalog entries
    std::vector<std::pair<std::string, int>> named_dests;  // name -> 0-based page
};

// Builds the pages first, since outline and named destinations refer to them by object number, and
// the catalog body last, once its optional entries are known.
inline std::string make_pdf(const PdfSpec& spec) {
    PdfBuilder pdf;
    // The catalog and the page tree are reserved before their bodies exist because each page names
    // its parent. They get numbers 1 and 2 and the font 3; the first page then takes 4 for its
    // stream and 5 for itself, the second 6 and 7.
    const int catalog = pdf.reserve();
    const int pages = pdf.reserve();
    const int font = pdf.add(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    // Position i holds the object number of page i, which turns the 0-based pages of the spec into
    // references.
    std::vector<int> page_objects;
    for (const auto& content : spec.pages) {
        const int stream = pdf.add_stream(content);
        page_objects.push_back(
            pdf.add(fmt::format("<< /Type /Page /Parent {} 0 R /MediaBox [0 0 612 792] /Resources "
                                "<< /Font << /F1 {} 0 R >> >> "
                                "/Contents {} 0 R >>",
                                pages, font, stream)));
    }
    std::string kids;
    for (int object : page_objects) kids += fmt::format("{} 0 R ", object);
    pdf.set(pages,
            fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_objects.size()));

    std::string catalog_body = fmt::format("<< /Type /Catalog /Pages {} 0 R ", pages);
    if (!spec.outline.empty()) {
        // Items written level by level without recursion into the builder's state.
        const int root = pdf.reserve();
        // Writes one level of siblings and returns the numbers of its first and last item for the
        // parent's /First and /Last. It is a `std::function` so that the lambda can call itself by
        // name.
        std::function<std::pair<int, int>(const std::vector<PdfOutlineItem>&, int)> write_level =
            [&](const std::vector<PdfOutlineItem>& items, int parent) {
                std::vector<int> numbers;
                // The whole level is reserved before any body is written, because /Next points at
                // a sibling that comes later.
                for (std::size_t i = 0; i < items.size(); ++i) numbers.push_back(pdf.reserve());
                for (std::size_t i = 0; i < items.size(); ++i) {
                    const auto& item = items[i];
                    std::string body =
                        fmt::format("<< /Title ({}) /Parent {} 0 R ", item.title, parent);
                    if (i > 0) body += fmt::format("/Prev {} 0 R ", numbers[i - 1]);
                    if (i + 1 < items.size()) body += fmt::format("/Next {} 0 R ", numbers[i + 1]);
                    // With neither a destination nor a page the item gets no /Dest at all. A page
                    // beyond the last one makes `at` throw.
                    if (!item.dest.empty())
                        body += "/Dest " + item.dest + " ";
                    else if (item.page >= 0)
                        body += fmt::format("/Dest [{} 0 R /Fit] ", page_objects.at(item.page));
                    // The level must not be empty, as `front` and `back` have nothing to return
                    // then; the outline check above keeps the same rule for the top level.
                    if (!item.kids.empty()) {
                        const auto [first, last] = write_level(item.kids, numbers[i]);
                        body += fmt::format("/First {} 0 R /Last {} 0 R /Count {} ", first, last,
                                            item.kids.size());
                    }
                    pdf.set(numbers[i], body + ">>");
                }
                return std::make_pair(numbers.front(), numbers.back());
            };
        const auto [first, last] = write_level(spec.outline, root);
        pdf.set(root, fmt::format("<< /Type /Outlines /First {} 0 R /Last {} 0 R /Count {} >>",
                                  first, last, spec.outline.size()));
        catalog_body += fmt::format("/Outlines {} 0 R ", root);
    }
    if (!spec.named_dests.empty()) {
        std::string names;
        auto sorted = spec.named_dests;
        // Readers search a name tree by order, so the names must be sorted; the copy is needed
        // because the spec is const.
        std::sort(sorted.begin(), sorted.end());
        for (const auto& [name, page] : sorted)
            names += fmt::format("({}) [{} 0 R /Fit] ", name, page_objects.at(page));
        catalog_body += fmt::format("/Names << /Dests << /Names [{}] >> >> ", names);
    }
    if (!spec.page_labels.empty()) catalog_body += "/PageLabels " + spec.page_labels + " ";
    pdf.set(catalog, catalog_body + spec.catalog_extra + ">>");
    std::string trailer;
    // The information dictionary is referenced from the trailer and not from the catalog, so it
    // can be added after the catalog is finished.
    if (!spec.info.empty())
        trailer = fmt::format("/Info {} 0 R ", pdf.add("<< " + spec.info + " >>"));
    return pdf.build(catalog, trailer);
}

// `count` pages, page n reading "Page n" (counted from 1).
inline std::vector<std::string> numbered_pages(int count) {
    std::vector<std::string> pages;
    for (int i = 1; i <= count; ++i) pages.push_back(pdf_lines({fmt::format("Page {}", i)}));
    return pages;
}

}  // namespace lexivore::testing
