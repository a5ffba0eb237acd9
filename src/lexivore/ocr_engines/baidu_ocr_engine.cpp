/*
 * Turns one page image into text through the Baidu web API. A recognition waits for the rate
 * limiter, gets an access token, posts the image as a form and passes the JSON answer to the
 * parser, which joins lines or paragraphs. Tokens sit in a single process-wide slot behind a
 * mutex; a miss exchanges the user's two keys for a new token over the network. Transport
 * failures, HTTP errors and malformed answers are logged and rethrown as the OCR exception types,
 * so callers need not know the HTTP or JSON libraries.
 */
#include "lexivore/ocr_engines/baidu_ocr_engine.h"

#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lexivore/errors.h"
#include "lexivore/i18n/translate.h"
#include "lexivore/logger.h"
#include "lexivore/ocr_engines/cloud_endpoints.h"
#include "lexivore/ocr_engines/ocr_credentials.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/strict_rate_limiter.h"
#include "lexivore/ocr_engines/web_session.h"
#include "lexivore/utils/base64.h"
#include "lexivore/utils/text.h"

namespace lexivore::ocr_engines {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Created on the first call, so nothing asks for a logger during static initialisation.
auto logger() {
    static auto instance = get_logger("ocr_engines.baidu_ocr_engine");
    return instance;
}

// Answer codes that say the token itself is no good any more.
constexpr int kTokenInvalid = 110;
constexpr int kTokenExpired = 111;

// The first three fields are the lookup key: a token is reused only when all of them match, so
// editing either key in the settings leads to a miss.
struct CachedToken {
    std::string engine_class;
    std::string api_key;
    std::string secret_key;
    std::string token;
};

// Held just for the short read, store or reset, not during the network exchange. Two threads that
// miss together therefore each fetch a token, and the later store stays.
std::mutex token_mutex;
// One slot, not a map: the standard and accurate engines differ in engine_class, so using them in
// turn replaces the entry each time, even with the same keys.
std::optional<CachedToken> token_cache;

// Returns a copy made under the lock, so the caller's token stays valid when another thread clears
// or replaces the slot.
std::optional<std::string> cached_token(std::string_view engine, const std::string& api_key,
                                        const std::string& secret_key) {
    std::lock_guard lock(token_mutex);
    if (token_cache && token_cache->engine_class == engine && token_cache->api_key == api_key &&
        token_cache->secret_key == secret_key)
        return token_cache->token;
    return std::nullopt;
}

// Why a request failed, for the log: the kind and the status, never the address.
std::string failure_kind(const ConnectionError&) { return "connection failure"; }

// Both keys travel in the query string, so a log line showing this address would reveal them.
std::string exchange_token(const std::string& api_key, const std::string& secret_key) {
    const std::string query = http_tools::encode_form({{{"grant_type", "client_credentials"},
                                                        {"client_id", api_key},
                                                        {"client_secret", secret_key}}});
    // The lambda is called at once: it lets the try block initialise the response while keeping it
    // in scope for the checks below.
    http_tools::HttpResponse response = [&] {
        try {
            return baidu_session().send(
                {.method = http_tools::HttpMethod::Post,
                 .url = cloud_endpoints().baidu + "/oauth/2.0/token?" + query,
                 .headers = {{"Accept", "application/json"}},
                 // No body, but the type the endpoint expects.
                 .body = http_tools::RequestBody{.data = {}, .content_type = "application/json"},
                 .total_timeout = 10s});
        } catch (const ConnectionError& error) {
            logger()->error("Network request for Baidu access token failed. ({})",
                            failure_kind(error));
            throw OcrNetworkError(
                _("Could not get Baidu access token. Please check your network connection and "
                  "ensure your API Key and Secret Key are correct."));
        }
    }();
    // Handled before the body is read. A refusal of the keys that arrives as, say, HTTP 401 ends
    // here as a network error, which is why the message mentions the keys as well.
    if (response.status() >= 400) {
        logger()->error("Network request for Baidu access token failed. (HTTP status {})",
                        response.status());
        throw OcrNetworkError(
            _("Could not get Baidu access token. Please check your network connection and ensure "
              "your API Key and Secret Key are correct."));
    }
    json data;
    try {
        // The body is read inside the try because that too can raise ConnectionError, not just the
        // sending.
        data = json::parse(response.get_bytes());
    } catch (const json::exception&) {
        logger()->error("Failed to parse Baidu access token response.");
        throw OcrProcessingError("Received an invalid response from Baidu token endpoint.");
    } catch (const ConnectionError& error) {
        logger()->error("Network request for Baidu access token failed. ({})", failure_kind(error));
        throw OcrNetworkError(
            _("Could not get Baidu access token. Please check your network connection and ensure "
              "your API Key and Secret Key are correct."));
    }
    const auto token = data.is_object() ? data.find("access_token") : data.end();
    // The order of the tests matters: the iterator is dereferenced only once it is known not to be
    // the end, and the string is taken only once the type is known, since get would throw on
    // another type.
    if (!data.is_object() || token == data.end() || !token->is_string() ||
        token->get<std::string>().empty()) {
        // The answer holds no token when it is refused, so it is safe to show.
        logger()->error("Failed to get Baidu access_token from response: {}", data.dump());
        throw OcrAuthenticationError("Invalid API Key or Secret Key.");
    }
    return token->get<std::string>();
}

// A value of another type becomes an empty string instead of a JSON type error.
std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Trims ASCII blanks at both ends. No byte of a multi-byte UTF-8 character matches, so none is cut
// apart. For "  ab \n", begin stops at 2 and end at 4, giving "ab"; for blanks alone both meet at
// the size and the result is empty.
std::string strip_blanks(std::string text) {
    const auto is_blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::size_t begin = 0;
    while (begin < text.size() && is_blank(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

// The order is significant: it is the order in which languages are offered, and the first ten
// entries, "zh" to "ru", are also the standard engine's whole list. Add new languages after those
// ten unless the standard engine is to have them too.
const BaiduLanguageMap& BAIDU_ACCURATE_LANGUAGES() {
    static const BaiduLanguageMap map{
        {"zh", "CHN_ENG"}, {"en", "ENG"}, {"ja", "JAP"}, {"ko", "KOR"}, {"fr", "FRE"},
        {"es", "SPA"},     {"pt", "POR"}, {"de", "GER"}, {"it", "ITA"}, {"ru", "RUS"},
        {"da", "DAN"},     {"nl", "DUT"}, {"ms", "MAL"}, {"sv", "SWE"}, {"id", "IND"},
        {"pl", "POL"},     {"ro", "ROM"}, {"tr", "TUR"}, {"el", "GRE"}, {"hu", "HUN"},
        {"th", "THA"},     {"vi", "VIE"}, {"ar", "ARA"}, {"hi", "HIN"}};
    return map;
}

const BaiduLanguageMap& BAIDU_STANDARD_LANGUAGES() {
    // Copies the first ten pairs, so the accurate map must keep at least that many.
    static const BaiduLanguageMap map(BAIDU_ACCURATE_LANGUAGES().begin(),
                                      BAIDU_ACCURATE_LANGUAGES().begin() + 10);
    return map;
}

i18n::LocaleInfo baidu_auto_detect_language() { return i18n::LocaleInfo("en", kAutoDetect); }

// The keys double as form field names: recognize sends them to the service unchanged, and it also
// looks up "paragraph" by name when laying out the text. wxTRANSLATE merely marks the labels for
// extraction; they are not translated here.
std::vector<EngineOption> _BaiduOcrBase::get_engine_options() const {
    return {
        EngineOption{.key = "detect_direction",
                     .label = wxTRANSLATE("Auto-detect and correct image direction"),
                     .default_value = true},
        EngineOption{.key = "paragraph",
                     .label = wxTRANSLATE("Attempt to reconstruct paragraphs"),
                     .default_value = true},
        EngineOption{
            .key = "multidirectional_recognize",
            .label = wxTRANSLATE("Recognize text with multiple directions"),
            .default_value = false,
            .is_supported =
                [](const BaseOcrEngine& engine) { return engine.name() == "baidu_accurate_ocr"; }},
    };
}

// Automatic detection, where the engine has it, comes first, followed by the map in order: 25
// entries for the accurate engine, 10 for the standard one.
std::vector<i18n::LocaleInfo> _BaiduOcrBase::get_recognition_languages() const {
    std::vector<i18n::LocaleInfo> languages;
    if (has_auto_detect()) languages.push_back(baidu_auto_detect_language());
    for (const auto& [code, value] : language_map()) languages.emplace_back(code);
    return languages;
}

std::string _BaiduOcrBase::language_type(const i18n::LocaleInfo& language) const {
    // Must precede the lookup: the automatic entry is built on the "en" locale, so by its
    // two-letter code it would be taken for English and sent as "ENG".
    if (language.given_locale_name() == kAutoDetect) return std::string(kAutoDetect);
    for (const auto& [code, value] : language_map()) {
        if (code == language.two_letter_language_code()) return value;
    }
    // Fallback for a language outside this engine's map. Danish gives "DAN" with the accurate
    // engine but ends here with the standard one.
    return "CHN_ENG";
}

// Reads the keys anew on each call, so changed settings take effect at the next recognition.
// Missing keys throw before the cache or the network is touched.
std::string _BaiduOcrBase::get_access_token() const {
    const std::string api_key = read_ocr_setting("baidu_api_key");
    const std::string secret_key = read_ocr_secret("baidu_secret_key");
    if (api_key.empty() || secret_key.empty()) {
        throw OcrAuthenticationError("API Key or Secret Key is not configured.");
    }
    if (auto token = cached_token(class_name(), api_key, secret_key)) return *token;
    try {
        std::string token = exchange_token(api_key, secret_key);
        std::lock_guard lock(token_mutex);
        token_cache = CachedToken{std::string(class_name()), api_key, secret_key, token};
        return token;
    } catch (const OcrError& error) {
        logger()->warn("Clearing token cache due to a fetch error: {}", error.what());
        // Unwinding has already released the try block's lock_guard when this handler runs, so the
        // clear can lock the same non-recursive mutex. Do not move this call to where that lock is
        // still held.
        clear_baidu_token_cache();
        throw;
    }
}

// Empties the slot whichever engine and keys it belongs to; the next get_access_token then has to
// do an exchange.
void clear_baidu_token_cache() {
    std::lock_guard lock(token_mutex);
    token_cache.reset();
}

OcrResult _BaiduOcrBase::recognize(const OcrRequest& request) const {
    // Asked once per recognition; a second attempt in the loop below does not ask again.
    baidu_rate_limiter().wait_for_permission();
    std::string token = get_access_token();
    // PNG of the RGB pixels: the service reads neither alpha nor grey reliably.
    const std::string image = utils::base64_encode(request.image.as_rgb().as_bytes("PNG"));
    http_tools::FormFields form{
        {{"image", image}, {"language_type", language_type(request.language())}}};
    // A separate object for the log, holding the language and the switches but not the bulky
    // base64 image.
    json logged = json::object();
    // Relies on "language_type" still being the last field, so it has to be read before the
    // options are appended.
    logged["language_type"] = form.fields.back().second;
    for (const auto& [key, value] : request.engine_options) {
        // An option that is off is left out, not sent as "false".
        if (!value) continue;
        form.fields.emplace_back(key, "true");
        logged[key] = "true";
    }
    logger()->debug("Sending Baidu OCR request with payload: {}", logged.dump());

    const auto network_error = [] {
        return OcrNetworkError(_("A network error occurred while calling the Baidu OCR API."));
    };
    json answer;
    // A token the service no longer takes is renewed once.
    for (int attempt = 0;; ++attempt) {
        // The address is rebuilt on each pass, so the second one carries the renewed token; the
        // form is the same both times.
        try {
            auto response = baidu_session().send(
                {.method = http_tools::HttpMethod::Post,
                 .url = fmt::format("{}{}?{}", cloud_endpoints().baidu, endpoint_path(),
                                    http_tools::encode_form({{{"access_token", token}}})),
                 .body = form,
                 .total_timeout = 20s});
            if (response.status() >= 400) {
                logger()->error("Baidu OCR request failed with HTTP status {}", response.status());
                throw network_error();
            }
            answer = json::parse(response.get_bytes());
        } catch (const ConnectionError& error) {
            logger()->error("Baidu OCR request failed ({})", failure_kind(error));
            throw network_error();
        } catch (const json::exception&) {
            logger()->error("Baidu OCR answered with something that is not JSON");
            throw network_error();
        }
        if (!answer.is_object()) {
            logger()->error("Baidu OCR answered with something that is not a JSON object");
            throw network_error();
        }
        // The service can report an error in an answer with a successful HTTP status, so success
        // is recognised by the absence of this field.
        const auto code = answer.find("error_code");
        if (code == answer.end()) break;
        // At most one renewal: code 110 on attempt 0 fetches a new token and repeats, while the
        // same code on attempt 1 falls through to the error below. The integer test comes first
        // because get would throw on a string, outside the try block.
        if (attempt == 0 && code->is_number_integer() &&
            (code->get<long long>() == kTokenInvalid || code->get<long long>() == kTokenExpired)) {
            logger()->warn("Baidu rejected the access token (code {}); getting a new one",
                           code->get<long long>());
            // Without this, get_access_token would find the rejected token in the cache and return
            // it again.
            clear_baidu_token_cache();
            token = get_access_token();
            continue;
        }
        const auto message = answer.find("error_msg");
        const std::string error_msg = message != answer.end() && message->is_string()
                                          ? message->get<std::string>()
                                          : std::string("Unknown API error");
        logger()->error("Baidu OCR API returned an error: {}", error_msg);
        throw OcrProcessingError(_("Baidu OCR failed: ") + error_msg);
    }
    // An absent option counts as off. The same switch was sent to the service above and here
    // selects the layout of the text.
    const auto paragraph = request.engine_options.find("paragraph");
    const bool paragraphs = paragraph != request.engine_options.end() && paragraph->second;
    return OcrResult{
        utils::utf32_to_utf8(utils::utf8_to_utf32(parse_baidu_answer(answer, paragraphs))),
        request};
}

std::string parse_baidu_answer(const json& answer, bool paragraphs) {
    std::vector<std::string> lines;
    if (const auto words = answer.find("words_result");
        words != answer.end() && words->is_array()) {
        for (const auto& line : *words) {
            // A malformed entry still adds an empty line, because paragraphs refer to lines by
            // position and skipping it would shift all later indices.
            lines.push_back(line.is_object() && line.contains("words") ? text_of(line["words"])
                                                                       : std::string());
        }
    }
    std::string text;
    const auto found = answer.find("paragraphs_result");
    if (paragraphs && found != answer.end() && found->is_array()) {
        // A flag rather than a test for empty text: with an empty first paragraph and "b" second,
        // the result must be "\nb", keeping the break.
        bool first = true;
        for (const auto& paragraph : *found) {
            std::string joined;
            if (paragraph.is_object()) {
                const auto indices = paragraph.find("words_result_idx");
                if (indices != paragraph.end() && indices->is_array()) {
                    for (const auto& index : *indices) {
                        if (!index.is_number_unsigned() && !index.is_number_integer()) continue;
                        if (index.is_number_integer() && index.get<long long>() < 0) continue;
                        const auto i = index.get<unsigned long long>();
                        if (i >= lines.size()) continue;
                        // Lines of a paragraph are joined with nothing between them: " ab " and
                        // "cd" become "abcd".
                        joined += strip_blanks(lines[i]);
                    }
                }
            }
            if (!first) text += '\n';
            text += joined;
            first = false;
        }
        return text;
    }
    // Also reached when paragraphs were asked for but the answer has no such array. Lines keep
    // their blanks here, and no newline follows the last.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

// One object for the whole process, built on first use; the engine lists keep its address.
const BaiduGeneralOcrEngine& BaiduGeneralOcrEngine::instance() {
    static const BaiduGeneralOcrEngine engine;
    return engine;
}

i18n::TranslatableStr BaiduGeneralOcrEngine::display_name() const {
    return wxTRANSLATE("Baidu General OCR (Standard)");
}

const BaiduAccurateOcrEngine& BaiduAccurateOcrEngine::instance() {
    static const BaiduAccurateOcrEngine engine;
    return engine;
}

i18n::TranslatableStr BaiduAccurateOcrEngine::display_name() const {
    return wxTRANSLATE("Baidu General OCR (Accurate)");
}

}  // namespace lexivore::ocr_engines
