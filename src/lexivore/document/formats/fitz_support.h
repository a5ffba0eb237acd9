// MuPDF plumbing shared by the MuPDF formats: MuPDF errors as exceptions, the per-document
// context and lock, and conversions between MuPDF pixmaps and ImageIO.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <mupdf/fitz.h>

#include "lexivore/document/errors.h"
#include "lexivore/document/image_io.h"

namespace lexivore::document {

// A failure reported by MuPDF; the message is MuPDF's own.
class FitzError : public DocumentError {
public:
    FitzError(int code, const std::string& message) : DocumentError(message), code_(code) {}
    int code() const { return code_; }
    const char* type_name() const noexcept override { return "FitzError"; }

private:
    int code_;
};

namespace fitz_detail {
// Runs fn(ctx, data) inside fz_try; returns 0, or MuPDF's error code with its message copied.
int run_guarded(fz_context* ctx, void (*fn)(fz_context*, void*), void* data, char* message,
                std::size_t size);
}  // namespace fitz_detail

// Calls fn(ctx) and turns a MuPDF error into FitzError. MuPDF unwinds with longjmp, so fn must
// only call MuPDF and hold nothing that has a destructor or can throw.
template <typename F>
auto fitz_call(fz_context* ctx, F&& fn) -> std::invoke_result_t<F&, fz_context*> {
    using Result = std::invoke_result_t<F&, fz_context*>;
    char message[512] = "";
    if constexpr (std::is_void_v<Result>) {
        auto* callable = &fn;
        const int code = fitz_detail::run_guarded(
            ctx, [](fz_context* c, void* data) { (**static_cast<decltype(callable)*>(data))(c); },
            &callable, message, sizeof message);
        if (code != 0) throw FitzError(code, message);
    } else {
        static_assert(std::is_trivially_copyable_v<Result>, "MuPDF calls return plain values");
        struct Box {
            std::remove_reference_t<F>* fn;
            Result result;
        } box{&fn, Result{}};
        const int code = fitz_detail::run_guarded(
            ctx,
            [](fz_context* c, void* data) {
                auto* b = static_cast<Box*>(data);
                b->result = (*b->fn)(c);
            },
            &box, message, sizeof message);
        if (code != 0) throw FitzError(code, message);
        return box.result;
    }
}

// One MuPDF context and the document opened in it. Every MuPDF call on the document (and, for
// a PDF, every poppler call) holds `mutex`: OCR renders one document from several threads.
// Pages share the handle, so a page held past its document's close stays usable.
class FitzHandle {
public:
    FitzHandle();
    ~FitzHandle();
    FitzHandle(const FitzHandle&) = delete;
    FitzHandle& operator=(const FitzHandle&) = delete;

    fz_context* ctx() const { return ctx_; }

    std::mutex mutex;
    fz_document* document = nullptr;

private:
    fz_context* ctx_;
};

// Renders the page into RGB samples the caller owns: 3 bytes per pixel of `bbox` (the page's
// bounds under `ctm`, rounded), white where nothing is drawn. MuPDF errors unwind: call it
// through fitz_call.
void render_page_rgb(fz_context* ctx, fz_page* page, fz_matrix ctm, fz_irect bbox,
                     unsigned char* samples);

// Caps on a rendered page, checked before MuPDF scales anything: its scaler reads out of bounds
// on extreme sides, and its pixmaps hold int-sized buffers.
inline constexpr long long kMaxRenderSide = 32'768;
inline constexpr long long kMaxRenderPixels = 256'000'000;
// ValueError unless `bbox` is a page of at most those sides and pixels ("what" names it).
void check_render_size(fz_irect bbox, std::string_view what);

// The destination name of a MuPDF link ("#nameddest=chapter%201" gives "chapter 1").
std::optional<std::string> named_destination(const char* uri);

// An RGB image of a pixmap without alpha (gray pixmaps are expanded); a pixmap with alpha
// becomes "RGBA" with its alpha undone. ValueError for other colour layouts.
ImageIO from_fitz_pixmap(fz_context* ctx, fz_pixmap* pixmap);
// A new pixmap holding the image ("L", "RGB" or "RGBA"); the caller drops it. Throws FitzError.
fz_pixmap* to_fitz_pixmap(fz_context* ctx, const ImageIO& image);

}  // namespace lexivore::document
