/*
 * Turns bytes of uncertain encoding into UTF-8. get_text_and_explain tries the preferred encoding
 * strictly, then the detector's guess, then the fallback name, and at last maps bytes to code
 * points by hand; the other getters go through it. ICU output passes through UTF-16 before it
 * becomes UTF-8, while valid UTF-8 input is copied directly. Nothing is cached, so each call to a
 * getter decodes the content again.
 */
#include "lexivore/utils/text_decoder.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucsdet.h>
#include <unicode/ustring.h>

#include "lexivore/errors.h"
#include "lexivore/logger.h"
#include "lexivore/utils/text.h"

namespace lexivore::utils {

namespace {
// Only this many leading bytes are shown to the detector, which bounds its cost on long files.
constexpr std::size_t kDetectionSampleSize = 5000;
constexpr int kMinimumConfidence = 50;  // of the detector's 0..100
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr char16_t kBom = 0xFEFF;

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

struct DetectorCloser {
    void operator()(UCharsetDetector* d) const { ucsdet_close(d); }
};

// Undecodable bytes become U+FFFD whatever the converter's own substitution character is.
void replace_with_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                       UConverterCallbackReason reason, UErrorCode* error) {
    // The later reasons are reset, close and clone notices, not bad input, so there is nothing to
    // write for them.
    if (reason > UCNV_IRREGULAR) return;
    static const UChar replacement = 0xFFFD;
    *error = U_ZERO_ERROR;
    // ICU enters the callback with the error already set; had it not been cleared, this write
    // would do nothing and the conversion would stop. The 0 ties the replacement to the start of
    // the offending sequence.
    ucnv_cbToUWriteUChars(args, &replacement, 1, 0, error);
}

// ICU's comparison ignores case and punctuation, so "UTF8" and "utf_8" also take the direct UTF-8
// path.
bool is_utf8_name(const std::string& encoding) {
    return ucnv_compareNames(encoding.c_str(), "utf-8") == 0;
}

std::string utf16_to_utf8(std::u16string_view text) {
    // Some converters pass the byte order mark through as a character. One mark at the front is
    // dropped; any later one is kept as text.
    if (!text.empty() && text.front() == kBom) text.remove_prefix(1);
    // One UTF-16 unit needs at most three bytes in UTF-8, and a surrogate pair needs four for its
    // two units, so this buffer is large enough for any input.
    std::string out(text.size() * 3, '\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length,
                       reinterpret_cast<const UChar*>(text.data()),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Decodes through ICU; nullopt when the encoding is unknown or, with `strict`, a byte sequence
// is invalid or unmapped.
std::optional<std::string> icu_decode(std::string_view bytes, const std::string& encoding,
                                      bool strict) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(encoding.c_str(), &status));
    if (U_FAILURE(status) || !converter) return std::nullopt;
    if (strict) {
        // The stop callback makes the first bad sequence end the conversion with an error, which
        // becomes nullopt below and lets the caller try another encoding.
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &status);
    } else {
        ucnv_setToUCallBack(converter.get(), replace_with_fffd, nullptr, nullptr, nullptr,
                            &status);
    }
    if (U_FAILURE(status)) return std::nullopt;

    // A first estimate of one unit per byte plus some room: 100 bytes start with 116 units. The
    // loop doubles it if a converter produces more.
    std::u16string out(bytes.size() + 16, u'\0');
    const char* source = bytes.data();
    const char* const source_end = bytes.data() + bytes.size();
    std::size_t written = 0;
    for (;;) {
        // Computed anew in each round, because growing the buffer may move it and leave old
        // pointers dangling.
        auto* target = reinterpret_cast<UChar*>(out.data()) + written;
        auto* const target_end = reinterpret_cast<UChar*>(out.data()) + out.size();
        // ICU functions return at once when handed a failed status, so the overflow of the
        // previous round must be cleared.
        status = U_ZERO_ERROR;
        // ICU advances source and target, so the next round continues where this one stopped. The
        // flush flag says that no more input follows, so a sequence cut off at the end is treated
        // as an error and not held back.
        ucnv_toUnicode(converter.get(), &target, target_end, &source, source_end, nullptr, true,
                       &status);
        written = static_cast<std::size_t>(target - reinterpret_cast<UChar*>(out.data()));
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        out.resize(out.size() * 2);
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(written);
    return utf16_to_utf8(out);
}

std::optional<std::string> decode_strictly(std::string_view bytes, const std::string& encoding) {
    if (is_utf8_name(encoding)) {
        // A NUL byte is valid UTF-8 but no text file holds one; UTF-16 and UTF-32 without a
        // byte order mark do, and the detector knows those.
        if (!is_valid_utf8(bytes) || bytes.find('\0') != std::string_view::npos) {
            return std::nullopt;
        }
        // The mark is removed only after validation and is not part of the returned text.
        if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
        return std::string(bytes);
    }
    // A preferred encoding that maps every byte, such as Latin-1, accepts any content here, so
    // detection is then never reached.
    return icu_decode(bytes, encoding, true);
}

struct Detection {
    std::string encoding;
    int confidence = 0;
};

std::optional<Detection> detect_encoding(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCharsetDetector, DetectorCloser> detector(ucsdet_open(&status));
    if (U_FAILURE(status)) return std::nullopt;
    const auto sample = bytes.substr(0, kDetectionSampleSize);
    // The detector keeps a pointer to the sample and does not copy it; the bytes belong to the
    // caller and outlive the detector.
    ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
    const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
    if (U_FAILURE(status) || match == nullptr) return std::nullopt;
    const char* name = ucsdet_getName(match, &status);
    const int32_t confidence = ucsdet_getConfidence(match, &status);
    if (U_FAILURE(status) || name == nullptr) return std::nullopt;
    // The match belongs to the detector, which is closed on return, so the name is copied into the
    // result.
    return Detection{name, confidence};
}
}  // namespace

TextContentDecoder::TextContentDecoder(std::string content, std::string prefered_encoding,
                                       std::string fallback_encoding)
    : content_(std::move(content)),
      prefered_encoding_(std::move(prefered_encoding)),
      fallback_encoding_(std::move(fallback_encoding)) {}

TextContentDecoder TextContentDecoder::from_filename(const std::filesystem::path& path,
                                                     std::string prefered_encoding,
                                                     std::string fallback_encoding) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw_os_error("Cannot open " + path.string());
    std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) throw_os_error("Cannot read " + path.string());
    return TextContentDecoder(std::move(content), std::move(prefered_encoding),
                              std::move(fallback_encoding));
}

// The name returned is that of the encoding that produced the text. Only the first attempt is
// strict; the later ones replace bad bytes with U+FFFD and give up only when ICU cannot open or
// run the converter.
std::pair<std::string, std::string> TextContentDecoder::get_text_and_explain() const {
    if (auto text = decode_strictly(content_, prefered_encoding_)) {
        return {std::move(*text), prefered_encoding_};
    }
    if (const auto detected = detect_encoding(content_);
        detected && detected->confidence >= kMinimumConfidence) {
        // Not strict, as the guess rests on a sample: bytes further on may still be invalid in
        // that encoding.
        if (auto text = icu_decode(content_, detected->encoding, false)) {
            return {std::move(*text), detected->encoding};
        }
    }
    get_logger("utils")->warn(
        "Failed to detect the encoding of the text with enough confidence, using {}",
        fallback_encoding_);
    if (auto text = icu_decode(content_, fallback_encoding_, false)) {
        return {std::move(*text), fallback_encoding_};
    }
    // An unknown fallback name: Latin-1 maps every byte.
    std::u32string latin1;
    latin1.reserve(content_.size());
    // Without the cast, a byte such as E9 would be sign-extended where char is signed and end up
    // as U+FFFD instead of U+00E9.
    for (const char byte : content_) latin1 += static_cast<unsigned char>(byte);
    return {utf32_to_utf8(latin1), std::string(FALLBACK_ENCODING)};
}

std::string TextContentDecoder::get_text() const { return get_text_and_explain().first; }

std::string TextContentDecoder::get_utf8() const { return get_text(); }

// Decodes to UTF-8 first and then widens it, so an index into the result counts code points.
std::u32string TextContentDecoder::get_text_u32() const { return utf8_to_utf32(get_text()); }

}  // namespace lexivore::utils
