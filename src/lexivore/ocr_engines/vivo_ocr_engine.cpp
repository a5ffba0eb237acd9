/*
 * Turns an image into text with one signed POST to the Vivo gateway. recognize() checks the
 * account, encodes the image, waits for the rate limiter, then has gen_sign_headers() take the
 * time and a nonce, build the text to sign and exchange it for a signature at the signing service.
 * Those headers travel with the form to the gateway, whose JSON answer is read first for an error
 * code and then for lines of text. The signed path and the path in the URL come from one constant
 * and must stay equal.
 */
#include "lexivore/ocr_engines/vivo_ocr_engine.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/cloud_endpoints.h"
#include "lexivore/ocr_engines/ocr_credentials.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/strict_rate_limiter.h"
#include "lexivore/ocr_engines/vivo_identifiers.h"
#include "lexivore/ocr_engines/web_session.h"
#include "lexivore/utils/base64.h"
#include "lexivore/utils/text.h"

namespace lexivore::ocr_engines {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

auto logger() {
    static auto instance = get_logger("ocr_engines.vivo_ocr_engine");
    return instance;
}

// Changes ASCII letters only and ignores the locale, so "post" and "POST" lead to the same signed
// text everywhere.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Success needs a JSON object with the integer code 200 and a string in "data", which is the
// signature. Every other answer throws, so the caller need not test the returned string for an
// error.
std::string fetch_signature(const std::string& user, const std::string& password,
                            const std::string& signed_text) {
    logger()->debug("Requesting a Vivo signature from the NVDA-CN service for user {}", user);
    const std::string query = http_tools::encode_form(
        {{{"user", user}, {"pass", password}, {"name", "vivo"}, {"action", "signature"}}});
    json answer;
    try {
        auto response = vivo_signing_session().send(
            {.method = http_tools::HttpMethod::Post,
             .url = cloud_endpoints().nvdacn_signing + "/api/?" + query,
             .body = http_tools::RequestBody{.data = signed_text,
                                             .content_type = "text/plain; charset=utf-8"},
             .total_timeout = 10s});
        // The session hands error statuses back instead of throwing, so they must be dealt with
        // here, before the body is taken for an answer.
        if (response.status() >= 400) {
            logger()->error(
                "Network error while fetching Vivo signature for user {}. (HTTP status {})", user,
                response.status());
            throw OcrNetworkError("NVDACN API connection failed");
        }
        const std::string body = response.get_bytes();
        try {
            answer = json::parse(body);
        } catch (const json::exception&) {
            throw OcrAuthenticationError("Invalid response from NVDACN API");
        }
    } catch (const ConnectionError&) {
        logger()->error(
            "Network error while fetching Vivo signature for user {}. (connection failure)", user);
        throw OcrNetworkError("NVDACN API connection failed");
    }
    // For an answer that is not an object, such as a bare list, both iterators are end(). The
    // tests below look at `object` first, so neither is dereferenced then.
    const bool object = answer.is_object();
    const auto code = object ? answer.find("code") : answer.end();
    const auto data = object ? answer.find("data") : answer.end();
    // The type is tested before get<long long>(), which would throw on a string; a quoted "200"
    // therefore counts as an error.
    if (object && code != answer.end() && code->is_number_integer() &&
        code->get<long long>() == 200 && data != answer.end() && data->is_string()) {
        logger()->info("Successfully fetched Vivo signature for user: {}", user);
        return data->get<std::string>();
    }
    std::string error_text = "Unknown API error";
    // A string is taken bare, since dump() would put quotes round it; other values are shown as
    // JSON. Data "bad user" with code 401 ends as "NVDACN API Error: bad user (Code: 401)".
    if (object && data != answer.end())
        error_text = data->is_string() ? data->get<std::string>() : data->dump();
    const std::string code_text =
        object && code != answer.end()
            ? (code->is_string() ? code->get<std::string>() : code->dump())
            : std::string("None");
    logger()->error("NVDACN signature API returned a business error for user {}: {} (Code: {})",
                    user, error_text, code_text);
    throw OcrAuthenticationError("NVDACN API Error: " + error_text + " (Code: " + code_text + ")");
}

}  // namespace

std::string vivo_nonce() {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string nonce;
    // getrandom may be interrupted or give fewer bytes than asked for, and some bytes are rejected
    // below, so the loop draws again until 8 characters are there.
    while (nonce.size() < 8) {
        unsigned char bytes[16];
        const ssize_t got = getrandom(bytes, sizeof bytes, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw OSError("The system's random source failed", errno);
        }
        // Byte 37 gives 37 % 36 = 1, so "b"; byte 253 is dropped. Bytes left over after the eighth
        // character are discarded.
        for (ssize_t i = 0; i < got && nonce.size() < 8; ++i) {
            // 252 = 7 * 36: the bytes above it would favour the first characters.
            if (bytes[i] < 252) nonce += alphabet[bytes[i] % alphabet.size()];
        }
    }
    return nonce;
}

// For "post", "/p", the query {b: 2, a: 1}, timestamp 100 and nonce "n", the lines are "POST",
// "/p", "a=1&b=2", the app id, "100" and the three header lines. An empty query still keeps its
// own, empty, line.
std::string vivo_signed_text(std::string_view method, std::string_view path,
                             const std::map<std::string, std::string>& query,
                             std::string_view timestamp, std::string_view nonce) {
    std::string canonical;
    // std::map yields its keys in sorted order, which makes the text independent of the order in
    // which the caller added them.
    for (const auto& [key, value] : query) {
        if (!canonical.empty()) canonical += '&';
        canonical += key + "=" + value;
    }
    // These names and their order match the list in X-AI-GATEWAY-SIGNED-HEADERS; if one changes,
    // the other must follow, or the list announces other lines than were signed.
    const std::string signed_headers =
        fmt::format("x-ai-gateway-app-id:{}\nx-ai-gateway-timestamp:{}\nx-ai-gateway-nonce:{}",
                    VIVO_APP_ID, timestamp, nonce);
    return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", upper(method), path, canonical, VIVO_APP_ID,
                       timestamp, signed_headers);
}

SignHeaders gen_sign_headers(const std::string& user, const std::string& password,
                             std::string_view method, std::string_view path,
                             const std::map<std::string, std::string>& query) {
    // The time in whole seconds and the nonce are taken once and used both in the signed text and
    // in the headers. Taking either again for the headers would send values that the signature
    // does not cover.
    const std::string timestamp =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    const std::string nonce = vivo_nonce();
    const std::string signature =
        fetch_signature(user, password, vivo_signed_text(method, path, query, timestamp, nonce));
    return {{"X-AI-GATEWAY-APP-ID", std::string(VIVO_APP_ID)},
            {"X-AI-GATEWAY-TIMESTAMP", timestamp},
            {"X-AI-GATEWAY-NONCE", nonce},
            {"X-AI-GATEWAY-SIGNED-HEADERS",
             "x-ai-gateway-app-id;x-ai-gateway-timestamp;x-ai-gateway-nonce"},
            {"X-AI-GATEWAY-SIGNATURE", signature}};
}

const VivoOcrEngine& VivoOcrEngine::instance() {
    static const VivoOcrEngine engine;
    return engine;
}

i18n::TranslatableStr VivoOcrEngine::display_name() const {
    return wxTRANSLATE("Vivo General OCR");
}

// recognize() looks the switch up by this key and sends a form field of the same name, but the
// field carries one of the two business ids, not true or false.
std::vector<EngineOption> VivoOcrEngine::get_engine_options() const {
    return {EngineOption{
        .key = "businessid",
        .label = wxTRANSLATE("Enable Enhanced Recognition (slower, supports rotation)"),
        .default_value = true}};
}

std::vector<i18n::LocaleInfo> VivoOcrEngine::get_recognition_languages() const {
    return {i18n::LocaleInfo("zh-CN"), i18n::LocaleInfo("en")};
}

OcrResult VivoOcrEngine::recognize(const OcrRequest& request) const {
    const std::string user = read_ocr_setting("vivo_nvdacn_user");
    const std::string password = read_ocr_secret("vivo_nvdacn_pass");
    // Tested before the image is encoded and before the rate limiter is asked, so a missing
    // account costs neither work nor a turn.
    if (user.empty() || password.empty()) {
        throw OcrAuthenticationError(
            _("The user name and password of the NVDA-CN signing service for Vivo OCR are not "
              "configured."));
    }
    // JPEG has no alpha channel, hence the conversion to RGB. Base64 turns 3 bytes into 4
    // characters, so a JPEG of 300,000 bytes becomes 400,000 characters in the form.
    const std::string image = utils::base64_encode(request.image.as_rgb().as_bytes("JPEG"));
    const auto enhanced = request.engine_options.find("businessid");
    // A request without the option gets enhanced recognition, in agreement with the default that
    // get_engine_options() declares; the two have to change together.
    const bool use_enhanced = enhanced == request.engine_options.end() || enhanced->second;
    http_tools::FormFields form{
        {{"image", image},
         {"pos", "0"},
         {"businessid",
          std::string(use_enhanced ? VIVO_BUSINESS_ID_ENHANCED : VIVO_BUSINESS_ID_STANDARD)}}};
    // The wait comes before signing because the timestamp is part of the signature: the other way
    // round, a long wait would age it.
    vivo_rate_limiter().wait_for_permission();
    // Only the options are logged, not the form, which holds the whole image.
    json options = json::object();
    for (const auto& [key, value] : request.engine_options) options[key] = value;
    logger()->info("Starting Vivo OCR with options: {}", options.dump());

    // The query is empty because the request puts its fields in the form body and none in the URL.
    // The signed text does not include the form.
    const SignHeaders signed_headers =
        gen_sign_headers(user, password, "POST", kVivoRecognitionPath, {});
    http_tools::HeaderMap headers;
    for (const auto& [name, value] : signed_headers) headers[name] = value;

    // Transport failures, error statuses and unreadable JSON all reach the user as this one error;
    // the log line tells them apart.
    const auto network_error = [] {
        return OcrNetworkError(_("A network error occurred while calling the Vivo OCR API."));
    };
    json answer;
    try {
        auto response = vivo_gateway_session().send(
            {.method = http_tools::HttpMethod::Post,
             .url = cloud_endpoints().vivo_gateway + std::string(kVivoRecognitionPath),
             .headers = headers,
             .body = form,
             .total_timeout = 20s});
        if (response.status() >= 400) {
            logger()->error("Network error while calling Vivo OCR API. (HTTP status {})",
                            response.status());
            throw network_error();
        }
        answer = json::parse(response.get_bytes());
    } catch (const ConnectionError&) {
        logger()->error("Network error while calling Vivo OCR API. (connection failure)");
        throw network_error();
    } catch (const json::exception&) {
        logger()->error("Network error while calling Vivo OCR API. (the answer is not JSON)");
        throw network_error();
    }
    // Only the integer error_code 0 is success. A missing code or a quoted "0" takes the error
    // path, where a missing code is logged as None. The code goes to the log alone, while the
    // exception carries the message.
    const bool object = answer.is_object();
    const auto code = object ? answer.find("error_code") : answer.end();
    if (!object || code == answer.end() || !code->is_number_integer() ||
        code->get<long long>() != 0) {
        const auto message = object ? answer.find("error_msg") : answer.end();
        const std::string error_msg = object && message != answer.end() && message->is_string()
                                          ? message->get<std::string>()
                                          : std::string("Unknown API error");
        const std::string code_text =
            object && code != answer.end() ? code->dump() : std::string("None");
        logger()->error("Vivo OCR API returned an error: {} (code: {})", error_msg, code_text);
        throw OcrProcessingError(_("Vivo OCR failed: ") + error_msg);
    }
    logger()->info("Successfully recognized using Vivo OCR.");
    // The text stays empty when "result" or its list is missing or of another type, so an image
    // without text is a success with an empty string.
    std::string text;
    const auto result = answer.find("result");
    if (result != answer.end() && result->is_object()) {
        const auto words = result->find("words");
        if (words != result->end() && words->is_array()) {
            // A flag is needed because `text` can still be empty after the first entry. Entries
            // "a", one without a usable line, and "b" give "a\n\nb", so each entry keeps its
            // place.
            bool first = true;
            for (const auto& entry : *words) {
                if (!first) text += '\n';
                first = false;
                if (entry.is_object()) {
                    // The name "words" occurs twice: outside it is the list, and inside an entry
                    // it is the string of one line.
                    const auto line = entry.find("words");
                    if (line != entry.end() && line->is_string()) text += line->get<std::string>();
                }
            }
        }
    }
    return OcrResult{utils::utf32_to_utf8(utils::utf8_to_utf32(text)), request};
}

}  // namespace lexivore::ocr_engines
