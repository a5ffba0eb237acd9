// The HTML-to-text renderer, which every HTML-based format goes through.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "lexivore/errors.h"
#include "lexivore/structured_text/html_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lexivore::structured_text;
    try {
        const auto parser = StructuredHtmlParser::from_string(lexivore::fuzz::as_text(data, size));
        const auto length = parser.get_text().size();
        // Every range the renderer gives lies within its text.
        for (const auto& [type, ranges] : parser.semantic_elements()) {
            for (const auto& range : ranges) {
                if (range.start > range.stop || range.stop > length) __builtin_trap();
            }
        }
    } catch (const lexivore::LexivoreError&) {
    }
    return 0;
}
