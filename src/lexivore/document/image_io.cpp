/*
 * Converts images between encoded bytes, OpenCV arrays and packed 8-bit pixels, and scales,
 * flattens and inverts them. Encoded input is decoded, reduced to 8 bits and put into the channel
 * order the mode names; on the way out to_mat swaps back to OpenCV's order before encoding.
 * Operations inside the class work on a view of the pixels in their own order and copy the result
 * into a new ImageIO, so the source image is left unchanged. The constructor that takes data
 * checks that byte count, size and mode agree, which the views rely on.
 */
#include "lexivore/document/image_io.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lexivore/document/image_codecs.h"
#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::document {

namespace {

// Doubles as the check that a mode is known: anything but these three exact, upper-case names
// throws.
int channels_of(std::string_view mode) {
    if (mode == "L") return 1;
    if (mode == "RGB") return 3;
    if (mode == "RGBA") return 4;
    throw ValueError(fmt::format("Unsupported image mode {}", mode));
}

std::string mode_of(int channels) {
    switch (channels) {
        case 1: return "L";
        case 3: return "RGB";
        case 4: return "RGBA";
        default: throw ValueError(fmt::format("Unsupported number of image channels {}", channels));
    }
}

// A Mat over our bytes in our channel order (no copy; valid while the image lives).
cv::Mat view_of(const ImageIO& image) {
    // The const_cast is there because cv::Mat has no read-only form; callers must only read
    // through the view or clone it first.
    return cv::Mat(image.height, image.width, CV_8UC(image.channels()),
                   const_cast<std::uint8_t*>(image.data.data()));
}

// Takes a Mat whose channels already follow the mode's order; no swap happens here. A Mat with
// gaps between its rows is cloned first, which packs it, because the bytes are then copied as one
// run.
ImageIO from_ordered_mat(const cv::Mat& mat) {
    const cv::Mat packed = mat.isContinuous() ? mat : mat.clone();
    std::vector<std::uint8_t> bytes(packed.datastart, packed.dataend);
    return ImageIO(std::move(bytes), packed.cols, packed.rows, mode_of(packed.channels()));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives red, green, blue in that order, not OpenCV's blue first, because the callers combine it
// with pixels in the image's own order. The two colour names are matched in lower case only, while
// hex digits may be in either case.
cv::Vec3b parse_color(std::string_view text) {
    if (text == "white") return {255, 255, 255};
    if (text == "black") return {0, 0, 0};
    if (!text.empty() && text.front() == '#' && (text.size() == 4 || text.size() == 7)) {
        std::vector<int> digits;
        for (char c : text.substr(1)) {
            const int d = hex_digit(c);
            if (d < 0) break;
            digits.push_back(d);
        }
        if (digits.size() == 3) {
            // A short digit stands for itself doubled, and d * 17 equals d * 16 + d: "f" gives 255
            // and "8" gives 136, the same as "88".
            return {static_cast<uchar>(digits[0] * 17), static_cast<uchar>(digits[1] * 17),
                    static_cast<uchar>(digits[2] * 17)};
        }
        if (digits.size() == 6) {
            return {static_cast<uchar>(digits[0] * 16 + digits[1]), static_cast<uchar>(digits[2] * 16 + digits[3]),
                    static_cast<uchar>(digits[4] * 16 + digits[5])};
        }
    }
    throw ValueError(fmt::format("Unknown color specifier: {}", text));
}

// The thumbnail size of the usual image libraries: the nearer of floor and ceil to the aspect.
std::pair<int, int> thumbnail_size(int width, int height, int box_width, int box_height) {
    // An image that already fits keeps its size, so nothing is enlarged; a zero side also leaves
    // here, before it could be divided by.
    if ((box_width >= width && box_height >= height) || width == 0 || height == 0) return {width, height};
    const double aspect = static_cast<double>(width) / height;
    int x = box_width;
    int y = box_height;
    // A box relatively wider than the image means the height is the limit and the width is
    // computed: 300x400 in 100x100 has aspect 0.75, below the box's 1, and becomes 75x100.
    // Otherwise the width is the limit.
    if (static_cast<double>(x) / y >= aspect) {
        const double ideal = y * aspect;
        const int lo = static_cast<int>(std::floor(ideal));
        const int hi = static_cast<int>(std::ceil(ideal));
        const auto error = [&](int n) { return std::abs(aspect - static_cast<double>(n) / y); };
        x = std::max(error(lo) <= error(hi) ? lo : hi, 1);
    } else {
        const double ideal = x / aspect;
        const int lo = static_cast<int>(std::floor(ideal));
        const int hi = static_cast<int>(std::ceil(ideal));
        // 640x333 in 128x128 has an ideal height of 66.6; 67 misses the aspect by about 0.011 and
        // 66 by about 0.017, so 67 wins. For n = 0 the error counts as 0 to avoid dividing by
        // zero, and max then lifts it to 1: 1000x2 in 100x100 becomes 100x1.
        const auto error = [&](int n) { return n == 0 ? 0.0 : std::abs(aspect - static_cast<double>(x) / n); };
        y = std::max(error(lo) <= error(hi) ? lo : hi, 1);
    }
    return {x, y};
}

}  // namespace

ImageIO::ImageIO(std::vector<std::uint8_t> data_, int width_, int height_, std::string mode_)
    : data(std::move(data_)), width(width_), height(height_), mode(std::move(mode_)) {
    if (width < 0 || height < 0) throw ValueError("Image size must not be negative");
    // Each factor is widened before multiplying, so the product is not computed in int. The fields
    // are public, so code that changes them later must keep this equality itself.
    const std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                 static_cast<std::size_t>(channels_of(mode));
    if (data.size() != expected) {
        throw ValueError(fmt::format("Image data holds {} bytes, {}x{} {} needs {}", data.size(), width, height,
                                     mode, expected));
    }
}

int ImageIO::channels() const { return channels_of(mode); }

std::optional<ImageIO> ImageIO::from_filename(const std::filesystem::path& image_path) {
    // Reading, decoding and the RGB conversion all sit in the try, so a missing file and a damaged
    // one end the same way.
    try {
        std::ifstream in(image_path, std::ios::binary);
        if (!in) throw OSError("Cannot open " + image_path.string());
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return from_bytes(bytes).as_rgb();
    } catch (const std::exception& e) {
        log_exception(*get_logger("document.image_io"),
                      fmt::format("Failed to load image from file '{}'", image_path.string()), e);
        return std::nullopt;
    }
}

ImageIO ImageIO::from_bytes(std::string_view encoded) {
    if (encoded.empty()) throw ValueError("Cannot decode an empty image");
    // A one-row Mat header over the caller's bytes, without a copy; it is used only during this
    // call.
    const cv::Mat buffer(1, static_cast<int>(encoded.size()), CV_8UC1, const_cast<char*>(encoded.data()));
    cv::Mat decoded;
    // IMREAD_UNCHANGED keeps alpha and sample depth, which is why the depth has to be reduced
    // below.
    if (const auto error = image_codecs::decode(buffer, cv::IMREAD_UNCHANGED, decoded)) {
        throw ValueError("Cannot decode image: " + *error);
    }
    // An unknown format is no error to the decoder: it reports success with an empty Mat.
    if (decoded.empty()) throw ValueError("Cannot decode image: unknown or damaged format");
    if (decoded.depth() == CV_16U) {
        // 65535 / 257 is exactly 255, so the full 16-bit range maps onto the full 8-bit range.
        decoded.convertTo(decoded, CV_8U, 1.0 / 257.0);
    } else if (decoded.depth() == CV_32F || decoded.depth() == CV_64F) {
        // Float samples are taken to run from 0 to 1; values outside that saturate at 0 or 255.
        decoded.convertTo(decoded, CV_8U, 255.0);
    } else if (decoded.depth() != CV_8U) {
        decoded.convertTo(decoded, CV_8U);
    }
    return from_mat(decoded);
}

ImageIO ImageIO::from_cv2(const cv::Mat& gray) {
    if (gray.type() != CV_8UC1) throw ValueError("from_cv2 needs a single-channel 8-bit array");
    cv::Mat rgb;
    // The gray value is repeated in all three channels, so the result has mode "RGB" and not "L".
    cv::cvtColor(gray, rgb, cv::COLOR_GRAY2RGB);
    return from_ordered_mat(rgb);
}

ImageIO ImageIO::from_mat(const cv::Mat& image) {
    if (image.depth() != CV_8U) throw ValueError("from_mat needs an 8-bit array");
    cv::Mat ordered;
    switch (image.channels()) {
        // Shares the caller's pixels for now; from_ordered_mat makes the copy.
        case 1: ordered = image; break;
        case 2: {
            // Gray with alpha: no two-channel mode here, so it becomes RGBA.
            std::vector<cv::Mat> planes;
            cv::split(image, planes);
            cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, ordered);
            break;
        }
        case 3: cv::cvtColor(image, ordered, cv::COLOR_BGR2RGB); break;
        case 4: cv::cvtColor(image, ordered, cv::COLOR_BGRA2RGBA); break;
        default: throw ValueError(fmt::format("Unsupported number of image channels {}", image.channels()));
    }
    return from_ordered_mat(ordered);
}

// The result owns its pixels in each case, through clone or cvtColor, so it may outlive this image
// and be modified.
cv::Mat ImageIO::to_mat() const {
    const cv::Mat view = view_of(*this);
    cv::Mat out;
    switch (channels()) {
        case 1: out = view.clone(); break;
        case 3: cv::cvtColor(view, out, cv::COLOR_RGB2BGR); break;
        default: cv::cvtColor(view, out, cv::COLOR_RGBA2BGRA); break;
    }
    return out;
}

cv::Mat ImageIO::to_cv2() const {
    const cv::Mat view = view_of(*this);
    cv::Mat gray;
    switch (channels()) {
        case 1: gray = view.clone(); break;
        case 3: cv::cvtColor(view, gray, cv::COLOR_RGB2GRAY); break;
        // Alpha plays no part in the gray value; a transparent pixel counts with its stored
        // colour.
        default: cv::cvtColor(view, gray, cv::COLOR_RGBA2GRAY); break;
    }
    return gray;
}

ImageIO ImageIO::convert(std::string_view target_mode) const {
    const int target = channels_of(target_mode);
    const int source = channels();
    if (target == source) return *this;
    // Indexed by source and then target channel count. The zeros are fillers: equal counts
    // returned above, and no mode has 0 or 2 channels.
    static const int codes[5][5] = {
        {},
        {0, 0, 0, cv::COLOR_GRAY2RGB, cv::COLOR_GRAY2RGBA},
        {},
        {0, cv::COLOR_RGB2GRAY, 0, 0, cv::COLOR_RGB2RGBA},
        {0, cv::COLOR_RGBA2GRAY, 0, cv::COLOR_RGBA2RGB, 0},
    };
    cv::Mat out;
    cv::cvtColor(view_of(*this), out, codes[source][target]);
    return from_ordered_mat(out);
}

ImageIO ImageIO::as_rgb() const { return convert("RGB"); }
ImageIO ImageIO::as_rgba() const { return convert("RGBA"); }

ImageIO ImageIO::flatten(std::string_view background) const {
    if (channels() != 4) return as_rgb();
    const cv::Vec3b rgb = parse_color(background);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
        const unsigned alpha = data[i * 4 + 3];
        for (int c = 0; c < 3; ++c) {
            // Weighted mean of pixel and background, with 127 added so the division rounds to
            // nearest. Black at alpha 128 over white gives (0 * 128 + 255 * 127 + 127) / 255 =
            // 127.
            out[i * 3 + c] = static_cast<std::uint8_t>(
                (data[i * 4 + c] * alpha + rgb[c] * (255 - alpha) + 127) / 255);
        }
    }
    return ImageIO(std::move(out), width, height, "RGB");
}

ImageIO ImageIO::invert() const {
    // Going through gray drops colour and alpha; each value v then becomes 255 - v, so 10 turns
    // into 245.
    cv::Mat gray = to_cv2();
    cv::bitwise_not(gray, gray);
    return from_cv2(gray);
}

// The format name, in any case, becomes the file extension by which OpenCV picks its encoder. Only
// JPEG gets explicit parameters.
std::string ImageIO::as_bytes(std::string_view format) const {
    std::string ext = utils::ascii_lower(format);
    std::vector<int> params;
    if (ext == "jpeg" || ext == "jpg") {
        if (mode == "RGBA") throw ValueError("cannot write mode RGBA as JPEG");
        ext = "jpg";
        params = {cv::IMWRITE_JPEG_QUALITY, 75};
    }
    std::vector<uchar> out;
    std::optional<std::string> error;
    if (!image_codecs::encode("." + ext, to_mat(), params, out, error)) {
        if (error) throw ValueError(fmt::format("Cannot encode image as {}: {}", format, *error));
        throw ValueError(fmt::format("Cannot encode image as {}", format));
    }
    return std::string(out.begin(), out.end());
}

ImageIO ImageIO::make_thumbnail(int max_width, int max_height, bool exact_fit, std::string_view fill_color) const {
    if (max_width <= 0 || max_height <= 0) throw ValueError("Thumbnail size must be positive");
    // The target size is worked out first; if it equals the present size the pixels are cloned,
    // not resampled.
    const auto [w, h] = thumbnail_size(width, height, max_width, max_height);
    cv::Mat scaled;
    if (w == width && h == height) {
        scaled = view_of(*this).clone();
    } else {
        cv::resize(view_of(*this), scaled, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    }
    if (!exact_fit) return from_ordered_mat(scaled);

    const cv::Vec3b rgb = parse_color(fill_color);
    cv::Scalar fill;
    switch (channels()) {
        // The gray fill is the weighted brightness of the colour, with 500 added for rounding:
        // white gives 255 and "#f00" gives (255 * 299 + 500) / 1000 = 76.
        case 1: fill = cv::Scalar((rgb[0] * 299 + rgb[1] * 587 + rgb[2] * 114 + 500) / 1000); break;
        case 3: fill = cv::Scalar(rgb[0], rgb[1], rgb[2]); break;
        // Padding around an RGBA image is fully opaque.
        default: fill = cv::Scalar(rgb[0], rgb[1], rgb[2], 255); break;
    }
    cv::Mat canvas(max_height, max_width, scaled.type(), fill);
    // An odd remainder puts the extra pixel on the right or bottom: 75 wide in 100 leaves 12 on
    // the left and 13 on the right.
    const int left = (max_width - w) / 2;
    const int top = (max_height - h) / 2;
    // The rectangle is a view into the canvas with the same size and type as `scaled`, so copyTo
    // writes into the canvas itself.
    scaled.copyTo(canvas(cv::Rect(left, top, w, h)));
    return from_ordered_mat(canvas);
}

std::string ImageIO::repr() const {
    return fmt::format("<ImageIO: width={}, height={}, mode={}>", width, height, mode);
}

}  // namespace lexivore::document
