/*
 * Feeds bytes to the BLAKE3 library in one or more pieces and writes the digest as hex text; the
 * one-call helper wraps the same steps.
 */
#include "lexivore/document/content_hash.h"

#include <blake3.h>

namespace lexivore::document {

struct Blake3Hasher::State {
    blake3_hasher hasher;
};

Blake3Hasher::Blake3Hasher() : state_(std::make_unique<State>()) { blake3_hasher_init(&state_->hasher); }

Blake3Hasher::~Blake3Hasher() = default;

void Blake3Hasher::update(std::string_view bytes) { blake3_hasher_update(&state_->hasher, bytes.data(), bytes.size()); }

std::string Blake3Hasher::hexdigest() const {
    std::uint8_t digest[BLAKE3_OUT_LEN];
    // Finalizing leaves the hasher's state as it was, so more bytes may follow and a later digest
    // covers them all.
    blake3_hasher_finalize(&state_->hasher, digest, BLAKE3_OUT_LEN);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * BLAKE3_OUT_LEN);
    for (const std::uint8_t byte : digest) {
        // High half first: the byte 0xA7 becomes "a7".
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
    }
    return out;
}

std::string blake3_hex(std::string_view bytes) {
    Blake3Hasher hasher;
    hasher.update(bytes);
    return hasher.hexdigest();
}

}  // namespace lexivore::document
