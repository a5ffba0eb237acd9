/*
 * Finds the encoding of a response body and converts its bytes to UTF-8 through ICU.
 * decode_body_text drives the rest: it tries the evidence in turn, and a label counts only if a
 * converter opens for it and the conversion succeeds. Otherwise control falls to the next step,
 * ending at TextContentDecoder, so a wrong or unknown label does not fail the call. No state is
 * kept between calls.
 */
#include "lexivore/http_tools/body_text.h"

#include <algorithm>
#include <memory>

#include <unicode/ucnv.h>

#include "lexivore/utils/text.h"
#include "lexivore/utils/text_decoder.h"

namespace lexivore::http_tools {

namespace {

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// Blanks go both outside and inside the quotes, so `" utf-8 "` gives utf-8. A lone or mismatched
// quote is kept as part of the value.
std::string unquote(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(trim(value));
}

// Web content labels these as Latin-1 but means windows-1252 (a superset).
std::string effective_charset(std::string label) {
    const std::string l = utils::ascii_lower(label);
    for (const char* alias : {"iso-8859-1", "iso8859-1", "latin1", "l1", "us-ascii", "ascii", "cp819"}) {
        if (l == alias) return "windows-1252";
    }
    return label;
}

std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> from(ucnv_open(charset.c_str(), &status),
                                                            &ucnv_close);
    // A name ICU does not know ends here. U_FAILURE ignores warnings, so an ambiguous alias still
    // converts.
    if (U_FAILURE(status) || !from) return std::nullopt;
    status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> to(ucnv_open("UTF-8", &status), &ucnv_close);
    if (U_FAILURE(status) || !to) return std::nullopt;
    // Sized so that one pass normally suffices: 10 input bytes get 46. A single windows-1252 byte
    // such as the euro sign needs three in UTF-8.
    std::string out(bytes.size() * 3 + 16, '\0');
    char* target = out.data();
    const char* source = bytes.data();
    for (;;) {
        status = U_ZERO_ERROR;
        ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source,
                       bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr, false, true,
                       &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        // Taken as an offset before the resize, which may move the buffer and leave target
        // dangling.
        const auto written = static_cast<std::size_t>(target - out.data());
        out.resize(out.size() * 2);
        target = out.data() + written;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(target - out.data()));
    return out;
}

std::string utf8_with_replacement(std::string_view bytes) {
    if (utils::is_valid_utf8(bytes)) return std::string(bytes);
    return utils::utf32_to_utf8(utils::utf8_to_utf32(bytes));
}

bool is_html(std::string_view content_type) {
    const std::string media = utils::ascii_lower(trim(content_type.substr(0, content_type.find(';'))));
    return media == "text/html" || media == "application/xhtml+xml";
}

}  // namespace

// Takes the parameters one by one after the first semicolon. One with an empty value is passed
// over, so a later charset can still count.
std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        const auto eq = param.find('=');
        if (eq != std::string_view::npos && utils::ascii_lower(trim(param.substr(0, eq))) == "charset") {
            auto value = unquote(param.substr(eq + 1));
            if (!value.empty()) return value;
        }
        // next is relative to rest, which starts at pos + 1. In "a;b;charset=x", pos 1 and next 1
        // give 3, the second semicolon.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return std::nullopt;
}

// Searches a lower-cased copy of the first 4096 bytes, so a declared "UTF-8" comes back as
// "utf-8". Tags without a usable charset are skipped and the search goes on.
std::optional<std::string> html_meta_charset(std::string_view html) {
    const std::string head = utils::ascii_lower(html.substr(0, 4096));
    std::size_t pos = 0;
    while ((pos = head.find("<meta", pos)) != std::string::npos) {
        const std::size_t end = head.find('>', pos);
        const std::string_view tag = std::string_view(head).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos += 5;
        // <meta charset="..."> or <meta http-equiv="Content-Type" content="...; charset=...">
        std::size_t at = tag.find("charset");
        if (at == std::string_view::npos) continue;
        std::string_view value = tag.substr(at + 7);
        value = trim(value);
        if (value.empty() || value.front() != '=') continue;
        value = trim(value.substr(1));
        // The opening quote must go first, or the search for the end would stop at it and give an
        // empty label. In the http-equiv form there is none here, and the closing quote of content
        // ends the label.
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        const std::size_t stop = value.find_first_of("\"'; /\t\r\n");
        std::string charset(value.substr(0, stop));
        if (!charset.empty()) {
            // The original spelling of the label (ICU treats names case-insensitively anyway).
            return charset;
        }
    }
    return std::nullopt;
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    if (body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF") return utf8_with_replacement(body.substr(3));
    if (body.size() >= 2 && body.substr(0, 2) == "\xFF\xFE") {
        // If this conversion fails, the labels below are tried on the whole body, mark included.
        if (auto text = convert_to_utf8(body.substr(2), "UTF-16LE")) return *text;
    }
    if (body.size() >= 2 && body.substr(0, 2) == "\xFE\xFF") {
        if (auto text = convert_to_utf8(body.substr(2), "UTF-16BE")) return *text;
    }
    std::optional<std::string> charset = charset_of(content_type);
    // The document is asked only when the header names no charset. A header charset that fails to
    // convert leads straight to the fallback decoder, not to the meta element.
    if (!charset && is_html(content_type)) charset = html_meta_charset(body);
    if (charset) {
        if (auto text = convert_to_utf8(body, effective_charset(*charset))) return *text;
    }
    return utils::TextContentDecoder(std::string(body)).get_text();
}

}  // namespace lexivore::http_tools
