// One document format through the document factory, as the reader opens a file: every page's
// text, the outline, the metadata and the cover. LEXIVORE_FUZZ_FORMAT and
// LEXIVORE_FUZZ_EXTENSION name the format and the file's extension.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_support.h"
#include "lexivore/document/base_document.h"
#include "lexivore/document/create_document.h"
#include "lexivore/document/elements.h"
#include "lexivore/errors.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lexivore::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lexivore::document;
    const auto path = lexivore::fuzz::write_input(data, size, std::string("input") + LEXIVORE_FUZZ_EXTENSION);
    try {
        auto document = create_document(DocumentUri(LEXIVORE_FUZZ_FORMAT, path.string()));
        // A few pages are enough to reach every page parser; a huge claimed count is not walked.
        const std::size_t pages = std::min<std::size_t>(document->page_count(), 4);
        for (std::size_t i = 0; i < pages; ++i) {
            try {
                (void)document->get_page(i)->get_text();
            } catch (const lexivore::LexivoreError&) {
            }
        }
        (void)document->toc_tree();
        (void)DocumentInfo::from_document(*document);
    } catch (const lexivore::LexivoreError&) {
        // Refusing a broken file is the expected outcome.
    }
    return 0;
}
