// The parts of the page contract that rest on the shared text utilities: web addresses found
// in page text, and the length-keeping blank-line clean-up.
#include <algorithm>

#include "lexivore/document/base_document.h"
#include "lexivore/document/errors.h"
#include "lexivore/utils/text.h"
#include "lexivore/utils/text_cleanup.h"
#include "lexivore/utils/urls.h"

namespace lexivore::document {

std::vector<std::pair<TextRange, std::string>> BasePage::get_external_links() {
    std::vector<std::pair<TextRange, std::string>> links;
    // The text is UTF-32, so the ranges count code points of the page content; only the address is
    // converted to UTF-8.
    const std::u32string text = document_->get_page_content(index_);
    for (const auto& found : utils::get_url_spans(text)) {
        const auto& [span, address] = found;
        links.emplace_back(TextRange(span.first, span.second), utils::utf32_to_utf8(address));
    }
    return links;
}

std::optional<LinkTarget> BasePage::get_external_link_target(const TextRange& range) {
    for (auto& [span, address] : get_external_links()) {
        // Only the exact range of an address matches, not a position inside it. Moving the address
        // out is fine because the list was built for this call alone.
        if (span == range) return LinkTarget{.url = std::move(address), .is_external = true};
    }
    return std::nullopt;
}

std::optional<LinkTarget> BasePage::get_link_for_text_range(const TextRange& range) {
    // An address found in the text takes precedence over a link of the format itself. Only
    // NotSupportedError becomes an empty answer; other errors reach the caller.
    if (auto external = get_external_link_target(range)) return external;
    try {
        return resolve_link(range);
    } catch (const NotSupportedError&) {
        return std::nullopt;
    }
}

SemanticStructure BasePage::semantic_structure() {
    SemanticStructure structure;
    try {
        // For a format without semantic structure the result stays empty here, and the web
        // addresses are still added below.
        structure = get_semantic_structure();
    } catch (const NotSupportedError&) {
    }
    auto& links = structure[structured_text::SemanticElementType::LINK];
    for (const auto& [span, address] : get_external_links()) {
        // A span the format already reports is not listed twice. Added spans go at the end, so the
        // list need not be in text order.
        if (std::find(links.begin(), links.end(), span) == links.end()) links.push_back(span);
    }
    return structure;
}

std::u32string BasePage::normalize_text(std::u32string text) {
    return utils::remove_excess_blank_lines(std::move(text));
}

}  // namespace lexivore::document
