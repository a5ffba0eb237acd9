// The headers of encrypted Office files (the compound file and its EncryptionInfo stream),
// read before any password is tried.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "lexivore/document/formats/ooxml_decrypt.h"
#include "lexivore/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lexivore::document::formats;
    const auto bytes = lexivore::fuzz::as_text(data, size);
    try {
        if (is_encrypted_ooxml(bytes)) (void)decrypt_ooxml(bytes, "password");
    } catch (const lexivore::LexivoreError&) {
    }
    return 0;
}
