// OpenCV's image codecs, loaded on first use. They bring in some hundred and forty shared
// libraries (GDAL among them) that a process which never decodes nor encodes an image should
// neither map nor relocate, so they live in a module of their own beside the program.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace lexivore::document::image_codecs {

// What the module exports (C names, looked up once).
extern "C" {
// 0: decoded into `out` (empty when the format is unknown); else `error` holds OpenCV's text.
using DecodeFunction = int (*)(const cv::Mat* buffer, int flags, cv::Mat* out, char* error,
                               std::size_t error_size);
// 1: encoded, 0: OpenCV declined; -1: `error` holds OpenCV's text.
using EncodeFunction = int (*)(const char* extension, const cv::Mat* image, const int* params,
                               std::size_t param_count, std::vector<unsigned char>* out,
                               char* error, std::size_t error_size);
}
inline constexpr const char* kModuleName = "lexivore_imgcodecs";
inline constexpr const char* kDecodeSymbol = "lexivore_imdecode";
inline constexpr const char* kEncodeSymbol = "lexivore_imencode";

// cv::imdecode; the error text when OpenCV raised one (RuntimeError when the module is
// missing).
std::optional<std::string> decode(const cv::Mat& buffer, int flags, cv::Mat& out);
// cv::imencode: true when encoded; the error text through `error` when OpenCV raised one.
bool encode(const std::string& extension, const cv::Mat& image, const std::vector<int>& params,
            std::vector<unsigned char>& out, std::optional<std::string>& error);

}  // namespace lexivore::document::image_codecs
