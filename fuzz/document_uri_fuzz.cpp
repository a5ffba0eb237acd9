// The URI parser: strings from the command line, the recent list and other processes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lexivore/document/document_uri.h"
#include "lexivore/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto uri = lexivore::document::DocumentUri::from_uri_string(text);
        // What is parsed must print and parse again.
        (void)lexivore::document::DocumentUri::from_uri_string(uri.to_uri_string());
    } catch (const lexivore::LexivoreError&) {
    }
    return 0;
}
