// The image codecs module: OpenCV's decoder and encoder behind C names, errors as text.
#include <cstring>
#include <exception>

#include <opencv2/imgcodecs.hpp>

#include "lexivore/document/image_codecs.h"

namespace {
// Cuts the text to fit: a 1024-byte buffer takes at most 1023 characters. strncpy writes no
// terminator when the text fills the space, so the last byte is set by hand, and a size of 0
// returns before size - 1 could wrap.
void copy_error(const char* text, char* error, std::size_t error_size) {
    if (error_size == 0) return;
    std::strncpy(error, text, error_size - 1);
    error[error_size - 1] = '\0';
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int lexivore_imdecode(const cv::Mat* buffer,
                                                                        int flags, cv::Mat* out,
                                                                        char* error,
                                                                        std::size_t error_size) {
    // Exceptions stop here and become a status with text, as the C signature has no other way to
    // report them.
    try {
        *out = cv::imdecode(*buffer, flags);
        return 0;
    } catch (const std::exception& e) {
        copy_error(e.what(), error, error_size);
        return 1;
    }
}

extern "C" __attribute__((visibility("default"))) int lexivore_imencode(
    const char* extension, const cv::Mat* image, const int* params, std::size_t param_count,
    std::vector<unsigned char>* out, char* error, std::size_t error_size) {
    try {
        // cv::imencode takes a vector, so the pointer and count are copied into one; a count of 0
        // gives an empty list.
        const std::vector<int> list(params, params + param_count);
        return cv::imencode(extension, *image, *out, list) ? 1 : 0;
    } catch (const std::exception& e) {
        copy_error(e.what(), error, error_size);
        return -1;
    }
}
