/*
 * Bridges MuPDF's C error handling and pixel layouts to C++ exceptions and ImageIO. run_guarded is
 * the base: it turns MuPDF's longjmp errors into a return code and a message, which fitz_call
 * throws as FitzError. A FitzHandle owns one context, sends its messages to the log and releases
 * the document before that context. For rendering, check_render_size has to come before
 * render_page_rgb, which draws straight into the caller's memory. The two pixmap converters undo
 * or apply the alpha premultiplication that MuPDF expects.
 */
#include "lexivore/document/formats/fitz_support.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "lexivore/errors.h"
#include "lexivore/logger.h"

namespace lexivore::document {

namespace fitz_detail {

int run_guarded(fz_context* ctx, void (*fn)(fz_context*, void*), void* data, char* message,
                std::size_t size) {
    fz_try(ctx) { fn(ctx, data); }
    fz_catch(ctx) {
        // The text is copied out because it lives in the context and the next error overwrites it.
        // snprintf cuts a long message to the buffer and still terminates it.
        std::snprintf(message, size, "%s", fz_caught_message(ctx));
        const int code = fz_caught(ctx);
        // fitz_call reads 0 as success, so a caught error must not return 0.
        return code != 0 ? code : FZ_ERROR_GENERIC;
    }
    return 0;
}

}  // namespace fitz_detail

namespace {

// MuPDF's messages go to our log; its default printer writes to standard error.
void log_fitz_message(void* user, const char* message) {
    try {
        const bool is_error = user != nullptr;
        get_logger("document.fitz")
            ->log(is_error ? spdlog::level::info : spdlog::level::debug, "MuPDF: {}", message);
    } catch (...) {
        // A log failure must not unwind through MuPDF.
    }
}

// Only the address is used: a non-null user pointer marks errors, which are logged at info, while
// warnings pass null and are logged at debug.
int error_marker;

std::uint8_t clamp_byte(int value) {
    return static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

}  // namespace

FitzHandle::FitzHandle() : ctx_(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
    if (ctx_ == nullptr) throw RuntimeError("Failed to create a MuPDF context");
    fz_set_warning_callback(ctx_, log_fitz_message, nullptr);
    fz_set_error_callback(ctx_, log_fitz_message, &error_marker);
    try {
        fitz_call(ctx_, [](fz_context* c) { fz_register_document_handlers(c); });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the context has to be dropped
        // here.
        fz_drop_context(ctx_);
        throw;
    }
}

FitzHandle::~FitzHandle() {
    // The document goes first, because dropping it still needs a live context. It may be null when
    // nothing was opened.
    fz_drop_document(ctx_, document);
    fz_drop_context(ctx_);
}

void render_page_rgb(fz_context* ctx, fz_page* page, fz_matrix ctm, fz_irect bbox,
                     unsigned char* samples) {
    // Wraps the caller's buffer without taking ownership, so dropping the pixmap leaves the
    // samples in place. It sits outside fz_try because a failure here leaves nothing to release.
    fz_pixmap* pixmap =
        fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), bbox, nullptr, 0, samples);
    fz_device* device = nullptr;
    // device is assigned inside fz_try and read after a possible longjmp; without fz_var its value
    // could be lost and the device leaked.
    fz_var(device);
    fz_try(ctx) {
        fz_clear_pixmap_with_value(ctx, pixmap, 0xFF);
        device = fz_new_draw_device(ctx, ctm, pixmap);
        fz_run_page(ctx, page, device, fz_identity, nullptr);
        // Closing flushes pending drawing and can itself fail, so it belongs inside the try;
        // dropping alone does not finish the output.
        fz_close_device(ctx, device);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, device);
        fz_drop_pixmap(ctx, pixmap);
    }
    fz_catch(ctx) { fz_rethrow(ctx); }
}

void check_render_size(fz_irect bbox, std::string_view what) {
    // Widened before subtracting, since extreme int corners would overflow.
    const long long width = static_cast<long long>(bbox.x1) - bbox.x0;
    const long long height = static_cast<long long>(bbox.y1) - bbox.y0;
    // The pixel cap is needed besides the side cap: 20,000 x 20,000 passes on sides but is
    // 400,000,000 pixels and is refused, while 16,000 x 16,000 is exactly 256,000,000 and passes.
    if (width <= 0 || height <= 0 || width > kMaxRenderSide || height > kMaxRenderSide ||
        width * height > kMaxRenderPixels) {
        throw ValueError(fmt::format("Cannot render {} of {} x {} pixels", what, width, height));
    }
}

// "#nameddest=chapter%201" -> "chapter 1"
std::optional<std::string> named_destination(const char* uri) {
    if (uri == nullptr) return std::nullopt;
    const std::string_view text(uri);
    constexpr std::string_view key = "nameddest=";
    const auto at = text.find(key);
    // The key must start the text or follow '#' or '&', so "#xnameddest=a" gives nothing. Only the
    // first occurrence is looked at.
    if (at == std::string_view::npos || (at != 0 && text[at - 1] != '#' && text[at - 1] != '&'))
        return std::nullopt;
    std::string_view value = text.substr(at + key.size());
    value = value.substr(0, value.find('&'));
    std::string name;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto hex = [](char c) {
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        // A '%' without two hex digits after it is kept as an ordinary character, so "50%" stays
        // "50%".
        if (value[i] == '%' && i + 2 < value.size() && hex(value[i + 1]) >= 0 &&
            hex(value[i + 2]) >= 0) {
            name.push_back(static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2])));
            i += 2;
        } else {
            name.push_back(value[i]);
        }
    }
    if (name.empty()) return std::nullopt;
    return name;
}

ImageIO from_fitz_pixmap(fz_context* ctx, fz_pixmap* pixmap) {
    const int width = fz_pixmap_width(ctx, pixmap);
    const int height = fz_pixmap_height(ctx, pixmap);
    const int n = fz_pixmap_components(ctx, pixmap);
    const int alpha = fz_pixmap_alpha(ctx, pixmap);
    const int colorants = n - alpha;
    // Components include alpha, so RGBA has n = 4 and three colorants. CMYK without alpha has four
    // colorants and is refused.
    if (width < 0 || height < 0 || (colorants != 1 && colorants != 3) || alpha > 1) {
        throw ValueError("Unsupported pixmap layout");
    }
    const std::ptrdiff_t stride = fz_pixmap_stride(ctx, pixmap);
    const unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
    const char* mode = alpha ? "RGBA" : "RGB";
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(width) * height * channels);
    std::uint8_t* out = data.data();
    if (colorants == 3 && !alpha) {
        // Rendered pages: rows of RGB as they are.
        const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
        for (int y = 0; y < height; ++y, out += row_bytes)
            std::memcpy(out, samples + y * stride, row_bytes);
        return ImageIO(std::move(data), width, height, mode);
    }
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = samples + y * stride;
        for (int x = 0; x < width; ++x, row += n) {
            int r = row[0], g = colorants == 3 ? row[1] : row[0],
                b = colorants == 3 ? row[2] : row[0];
            if (alpha) {
                // MuPDF keeps colour premultiplied by alpha.
                const int a = row[colorants];
                // Alpha 0 would divide by zero, and alpha 255 leaves the colour unchanged.
                if (a != 0 && a != 255) {
                    // Adding a / 2 rounds to nearest: a stored 64 at alpha 128 gives (16320 + 64)
                    // / 128 = 128. A stored value above its alpha would exceed 255, hence the
                    // clamp below.
                    r = (r * 255 + a / 2) / a;
                    g = (g * 255 + a / 2) / a;
                    b = (b * 255 + a / 2) / a;
                }
                *out++ = clamp_byte(r);
                *out++ = clamp_byte(g);
                *out++ = clamp_byte(b);
                *out++ = static_cast<std::uint8_t>(a);
            } else {
                *out++ = static_cast<std::uint8_t>(r);
                *out++ = static_cast<std::uint8_t>(g);
                *out++ = static_cast<std::uint8_t>(b);
            }
        }
    }
    return ImageIO(std::move(data), width, height, mode);
}

fz_pixmap* to_fitz_pixmap(fz_context* ctx, const ImageIO& image) {
    if (image.mode != "L" && image.mode != "RGB" && image.mode != "RGBA") {
        return to_fitz_pixmap(ctx, image.as_rgb());
    }
    const int channels = image.channels();
    const bool alpha = image.mode == "RGBA";
    // Checked before allocating, so the throw leaks no pixmap and the loops below cannot run past
    // the end of the image data.
    if (image.data.size() != static_cast<std::size_t>(image.width) * image.height * channels) {
        throw ValueError("Image data does not match its size");
    }
    const int width = image.width;
    const int height = image.height;
    fz_pixmap* pixmap = fitz_call(ctx, [&](fz_context* c) {
        fz_colorspace* space = channels == 1 ? fz_device_gray(c) : fz_device_rgb(c);
        return fz_new_pixmap(c, space, width, height, nullptr, alpha ? 1 : 0);
    });
    const std::ptrdiff_t stride = fz_pixmap_stride(ctx, pixmap);
    unsigned char* samples = fz_pixmap_samples(ctx, pixmap);
    const std::uint8_t* in = image.data.data();
    for (int y = 0; y < height; ++y) {
        // Rows are addressed by stride, which may differ from the packed row length of the input.
        unsigned char* row = samples + y * stride;
        if (!alpha) {
            std::memcpy(row, in, static_cast<std::size_t>(width) * channels);
            in += static_cast<std::size_t>(width) * channels;
            continue;
        }
        for (int x = 0; x < width; ++x, in += 4, row += 4) {
            const int a = in[3];
            // Premultiplies with rounding: 128 at alpha 128 becomes (16384 + 127) / 255 = 64,
            // which from_fitz_pixmap turns back into 128.
            for (int c = 0; c < 3; ++c)
                row[c] = static_cast<unsigned char>((in[c] * a + 127) / 255);
            row[3] = static_cast<unsigned char>(a);
        }
    }
    return pixmap;
}

}  // namespace lexivore::document
