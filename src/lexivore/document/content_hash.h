// BLAKE3 digests: the content hash that recognises a document after it moved.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace lexivore::document {

class Blake3Hasher {
public:
    Blake3Hasher();
    ~Blake3Hasher();
    Blake3Hasher(const Blake3Hasher&) = delete;
    Blake3Hasher& operator=(const Blake3Hasher&) = delete;

    void update(std::string_view bytes);
    // The 64-character lower-case hex digest of everything fed so far.
    std::string hexdigest() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string blake3_hex(std::string_view bytes);

}  // namespace lexivore::document
