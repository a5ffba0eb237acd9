// The ordered table of document formats: the built-in ones, added once at start by
// register_document_formats(), then those that modules register. Each format's availability is
// decided when it is added.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lexivore/document/capabilities.h"
#include "lexivore/document/document_uri.h"

namespace lexivore::document {

class BaseDocument;

// The class-level attributes of a format.
struct FormatInfo {
    std::string format;  // the registry key and URI authority
    std::string name;    // display name (untranslated message id); empty for internal formats
    std::vector<std::string> extensions;  // "*.txt", ...
    DocumentCapability capabilities = DocumentCapability::NULL_CAPABILITY;
    std::vector<ReadingMode> supported_reading_modes = {ReadingMode::DEFAULT};
    ReadingMode default_reading_mode = ReadingMode::DEFAULT;
    bool is_internal = false;
    // Whether the format works on this machine; empty means always.
    std::function<bool()> check;
    std::function<std::shared_ptr<BaseDocument>(const DocumentUri&)> factory;
    // Files of this format above this many bytes are refused before reading (their decoded form
    // grows many times in memory); 0 when the format bounds its reads itself.
    std::uint64_t max_file_bytes = 0;

    bool has(DocumentCapability flag) const { return has_capability(capabilities, flag); }
    bool should_read_async() const { return has(DocumentCapability::ASYNC_READ); }
    bool uses_chapter_by_chapter_navigation_model() const {
        return default_reading_mode == ReadingMode::CHAPTER_BASED;
    }
    bool supports_structural_navigation() const { return has(DocumentCapability::STRUCTURED_NAVIGATION); }
    bool supports_links() const {
        return has(DocumentCapability::LINKS) || has(DocumentCapability::INTERNAL_ANCHORS);
    }
    bool is_single_page_document() const { return has(DocumentCapability::SINGLE_PAGE); }
    bool has_toc_tree() const { return has(DocumentCapability::TOC_TREE); }
    bool can_render_pages() const { return has(DocumentCapability::GRAPHICAL_RENDERING); }
};

// The usual entry of a format read by `Document`: key, display name, patterns and capabilities.
template <class Document>
FormatInfo make_format_info(std::string format, std::string name,
                            std::vector<std::string> extensions, DocumentCapability capabilities) {
    FormatInfo info;
    info.format = std::move(format);
    info.name = std::move(name);
    info.extensions = std::move(extensions);
    info.capabilities = capabilities;
    info.factory = [](const DocumentUri& uri) { return std::make_shared<Document>(uri); };
    return info;
}

// Adds the built-in formats in their fixed order, ahead of any format registered before (one
// registered under a built-in key keeps its place). Every process that opens documents calls it
// at start; later calls add nothing, so a format registered in between is never dropped.
void register_document_formats();

// Adds one format after the built-in ones (modules with formats of their own). A format whose
// check fails is left out; an entry with the same lower-cased key is replaced in place.
void register_document_format(FormatInfo info);

// Every registered format in registration order.
std::vector<std::shared_ptr<const FormatInfo>> document_classes();
std::shared_ptr<const FormatInfo> get_document_class_given_format(std::string_view format);
// ".epub", ".zip", ...
std::set<std::string> get_supported_file_extensions();

#ifdef LEXIVORE_TESTING
// Empties the table; the next register_document_formats() adds the built-ins again (with their
// availability decided anew).
void clear_document_formats_for_testing();
#endif

}  // namespace lexivore::document
