// Reading ranges of a single-page document's text in tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lexivore/document/base_document.h"
#include "lexivore/utils/text.h"

namespace lexivore::testing {

inline std::string text_of(document::SinglePageDocument& doc, document::TextRange range) {
    return utils::utf32_to_utf8(range.as_slice(doc.get_content()));
}

// The range of the first LINK whose text is `text`.
inline document::TextRange link(document::SinglePageDocument& doc, std::string_view text) {
    const auto structure = doc.get_document_semantic_structure();
    for (const document::TextRange& range : structure.at(structured_text::SemanticElementType::LINK)) {
        if (text_of(doc, range) == text) return range;
    }
    ADD_FAILURE() << "no link " << text;
    return {};
}

}  // namespace lexivore::testing
