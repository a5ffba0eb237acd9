/*
 * Forwards decoding and encoding to C functions fetched from a separately loaded module, and turns
 * their status numbers and fixed text buffer into an optional error and a bool.
 */
#include "lexivore/document/image_codecs.h"

#include <array>

#include "lexivore/utils/loadable_module.h"

namespace lexivore::document::image_codecs {

namespace {
constexpr std::size_t kErrorSize = 1024;
}

std::optional<std::string> decode(const cv::Mat& buffer, int flags, cv::Mat& out) {
    // Looked up once, on the first call; if the lookup throws, the static stays uninitialised and
    // the next call tries again.
    static const auto function =
        reinterpret_cast<DecodeFunction>(utils::module_symbol(kModuleName, kDecodeSymbol));
    std::array<char, kErrorSize> error{};
    if (function(&buffer, flags, &out, error.data(), error.size()) != 0)
        return std::string(error.data());
    return std::nullopt;
}

bool encode(const std::string& extension, const cv::Mat& image, const std::vector<int>& params,
            std::vector<unsigned char>& out, std::optional<std::string>& error) {
    static const auto function =
        reinterpret_cast<EncodeFunction>(utils::module_symbol(kModuleName, kEncodeSymbol));
    std::array<char, kErrorSize> text{};
    const int result = function(extension.c_str(), &image, params.data(), params.size(), &out,
                                text.data(), text.size());
    // Only a negative result carries text; on 0 `error` stays as the caller passed it.
    if (result < 0) error = std::string(text.data());
    return result > 0;
}

}  // namespace lexivore::document::image_codecs
