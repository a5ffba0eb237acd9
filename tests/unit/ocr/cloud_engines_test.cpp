// The Baidu and Vivo engines against a fake cloud on loopback: the token exchange and its
// cache, the form fields, the signed text and headers, retries, every failure kind, the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_cloud.h"
#include "lexivore/config/config_provider.h"
#include "lexivore/errors.h"
#include "lexivore/http_tools/http_request.h"
#include "lexivore/ocr_engines/baidu_ocr_engine.h"
#include "lexivore/ocr_engines/ocr_errors.h"
#include "lexivore/ocr_engines/strict_rate_limiter.h"
#include "lexivore/ocr_engines/vivo_identifiers.h"
#include "lexivore/ocr_engines/vivo_ocr_engine.h"
#include "lexivore/utils/base64.h"
#include "support/log_capture.h"
#include "support/test_env.h"

namespace lexivore::ocr_engines {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using i18n::LocaleInfo;
using testing::FakeCloud;
namespace fs = std::filesystem;

constexpr const char* kTokenPath = "/oauth/2.0/token";
constexpr const char* kGeneralPath = "/rest/2.0/ocr/v1/general_basic";
constexpr const char* kAccuratePath = "/rest/2.0/ocr/v1/accurate_basic";
constexpr const char* kSignPath = "/api/";
constexpr const char* kGatewayPath = "/ocr/general_recognition";

// Three bytes for each of 16 pixels, 48 in all and each 200, so the image is one flat grey. The
// recognised text comes from the fake cloud and does not depend on it.
document::ImageIO small_image() {
    return document::ImageIO(std::vector<std::uint8_t>(4 * 4 * 3, 200), 4, 4);
}

OcrRequest request_for(const char* language, EngineOptions options = {}) {
    return OcrRequest({LocaleInfo(language)}, small_image(), {}, std::nullopt, std::move(options));
}

// One value for each exception class that expect_failure tells apart.
enum FailureKind { Auth, Network, Processing };

// One way a recognition goes wrong: how the fake cloud is set for it, the error it ends in, and
// how many requests it sent on the way.
struct FailureCase {
    const char* name;
    // Runs after the answers for a success are in place, so it changes only what should go wrong.
    std::function<void()> arrange;
    FailureKind kind;
    const char* message;
    // Compared with the requests this case added, not with the running total.
    std::size_t requests;
};

// `recognize` must fail with the case's kind of error and its message.
void expect_failure(const FailureCase& c, const std::function<void()>& recognize) {
    // The handler that catches the error shows its kind, which is then compared with the expected
    // one. An exception of another class leaves this function and ends the test, so later cases do
    // not run.
    try {
        recognize();
        ADD_FAILURE() << "no error";
    } catch (const OcrAuthenticationError& e) {
        EXPECT_EQ(c.kind, Auth);
        EXPECT_STREQ(e.what(), c.message);
    } catch (const OcrNetworkError& e) {
        EXPECT_EQ(c.kind, Network);
        EXPECT_STREQ(e.what(), c.message);
    } catch (const OcrProcessingError& e) {
        EXPECT_EQ(c.kind, Processing);
        EXPECT_STREQ(e.what(), c.message);
    }
}

// Gives each test its own configuration file with credentials, an empty token cache and a fake
// cloud that already answers the token path. The configuration and the cache are global to the
// process, so they have to be set up anew here, or one test would see what another left.
class CloudEngines : public ::testing::Test {
  protected:
    CloudEngines() {
        provider = std::make_shared<config::ConfigProvider>(testing::make_temp_dir("conf") /
                                                            "lexivore.ini");
        config::set_conf(provider);
        set("baidu_api_key", "the-api-key");
        set("baidu_secret_key", "the-secret-key");
        set("vivo_nvdacn_user", "reader");
        set("vivo_nvdacn_pass", "pa ss&word");
        // A token cached by an earlier test would save the token request that these tests count.
        clear_baidu_token_cache();
        cloud.answer(kTokenPath, R"({"access_token":"tok-1","expires_in":2592000})");
    }
    // Later tests must not find this test's credentials in the global configuration.
    ~CloudEngines() override { config::set_conf(nullptr); }

    void set(const char* key, const std::string& value) { provider->set("ocr", key, value); }

    std::shared_ptr<config::ConfigProvider> provider;
    FakeCloud cloud;
};

TEST(StrictRateLimiter, RefusesNonPositiveRatesAndSpacesCallers) {
    for (double qps : {0.0, -1.0}) {
        try {
            StrictRateLimiter limiter(qps);
            FAIL() << qps;
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "QPS must be a positive number.");
        }
    }
    // Five a second means 200 ms between callers, so four of them pass at 0, 200, 400 and 600 ms
    // at the earliest. `started` is taken before the threads exist, so a slow start of theirs can
    // only lengthen the measured time and cannot make the check fail.
    StrictRateLimiter limiter(5.0);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // Guards `passed`, which four threads append to. The time is read under the lock, which can
    // make it later than the permission but not earlier.
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> passed;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            limiter.wait_for_permission();
            std::lock_guard lock(m);
            passed.push_back(std::chrono::steady_clock::now());
        });
    }
    for (auto& t : threads) t.join();
    // Four callers at once: the last passes three intervals after the first could.
    EXPECT_GE(*std::max_element(passed.begin(), passed.end()) - started, 600ms);
}

TEST_F(CloudEngines, BaiduSendsTheTokenExchangeAndTheFormAndCachesTheToken) {
    cloud.answer(kGeneralPath, R"({"words_result":[{"words":"Hello"},{"words":"world"}]})");
    const auto& engine = BaiduGeneralOcrEngine::instance();
    // Taken before the first recognition, so it is no later than the moment the throttle let that
    // one through, and the gap checked at the end cannot come out too small.
    const auto started = std::chrono::steady_clock::now();
    // With `paragraph` false the two lines come back separately, joined by a newline. The form
    // checks below expect the true option to be sent and the false one to be left out.
    const auto result =
        engine.recognize(request_for("fr", {{"paragraph", false}, {"detect_direction", true}}));
    EXPECT_EQ(result.recognized_text, "Hello\nworld");
    EXPECT_EQ(engine.recognize(request_for("ru")).recognized_text, "Hello\nworld");

    const auto tokens = cloud.requests(kTokenPath);
    ASSERT_EQ(tokens.size(), 1u) << "the second recognition uses the cached token";
    EXPECT_EQ(tokens[0].method, "POST");
    // The credentials travel in the query and the body stays empty. Comparing the raw text from
    // the question mark on also fixes the order of the parameters, which a lookup by name would
    // not.
    EXPECT_EQ(tokens[0].target.substr(tokens[0].target.find('?')),
              "?grant_type=client_credentials&client_id=the-api-key&client_secret=the-secret-key");
    EXPECT_EQ(tokens[0].header("Accept"), "application/json");
    // Counted because a header set both by the engine and by the HTTP layer would arrive twice,
    // and reading its value alone would not show that.
    EXPECT_EQ(tokens[0].headers.count("Content-Type"), 1u);
    EXPECT_EQ(tokens[0].header("Content-Type"), "application/json");
    EXPECT_EQ(tokens[0].body, "");

    const auto calls = cloud.requests(kGeneralPath);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].param("access_token"), "tok-1");
    EXPECT_EQ(calls[0].param("language_type"), "FRE");
    EXPECT_EQ(calls[0].param("detect_direction"), "true");
    EXPECT_FALSE(calls[0].params.count("paragraph")) << "false options are not sent";
    EXPECT_EQ(calls[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // The Base64 travels percent-encoded in the body and decodes to a PNG.
    EXPECT_EQ(calls[0].body.rfind(
                  http_tools::encode_form({{{"image", calls[0].param("image")}}}) + "&", 0),
              0u);
    const std::string png = utils::base64_decode(calls[0].param("image"));
    // A PNG file starts with the byte 0x89 and then the letters PNG, so the check skips the first
    // byte.
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(calls[1].param("language_type"), "RUS");
    // The shared throttle lets the second recognition go 1.25 s after the first was let through.
    EXPECT_GE(calls[1].at - started, 1250ms);
}

TEST_F(CloudEngines, BaiduLanguagesOptionsAndLanguageTypes) {
    const auto& general = BaiduGeneralOcrEngine::instance();
    const auto& accurate = BaiduAccurateOcrEngine::instance();
    EXPECT_EQ(general.get_recognition_languages().size(), 10u);
    const auto languages = accurate.get_recognition_languages();
    ASSERT_EQ(languages.size(), 25u);
    // The auto-detect entry equals English when compared as a locale, so equality cannot tell the
    // two apart. Its given name can, and language_type still yields auto_detect for it.
    EXPECT_EQ(languages[0].given_locale_name(), "auto_detect");
    EXPECT_EQ(languages[0], LocaleInfo("en"));
    EXPECT_EQ(accurate.language_type(languages[0]), "auto_detect");
    EXPECT_EQ(accurate.language_type(LocaleInfo("hi")), "HIN");
    // Hindi has a code only in the accurate engine. The general one falls back to CHN_ENG instead
    // of failing.
    EXPECT_EQ(general.language_type(LocaleInfo("hi")), "CHN_ENG") << "not in the standard map";
    EXPECT_EQ(accurate.language_type(LocaleInfo("pt-BR")), "POR");
    const auto options = accurate.get_engine_options();
    ASSERT_EQ(options.size(), 3u);
    // The list comes from the accurate engine, yet each option is asked which engine it fits; the
    // third does not fit the general one.
    EXPECT_TRUE(options[2].is_supported(accurate));
    EXPECT_FALSE(options[2].is_supported(general));
}

TEST(BaiduAnswer, ParsesLinesAndParagraphsWhateverTheTypes) {
    // Joining a paragraph puts nothing between its lines and drops the outer spaces, so " Hello"
    // and "world " give "Helloworld". Without paragraphs the lines keep their spaces and are
    // joined by a newline.
    const json lines = json::parse(R"({"words_result":[{"words":" Hello"},{"words":"world "}],
        "paragraphs_result":[{"words_result_idx":[0,1]}]})");
    EXPECT_EQ(parse_baidu_answer(lines, true), "Helloworld");
    EXPECT_EQ(parse_baidu_answer(lines, false), " Hello\nworld ");
    // No answer may throw, whatever types it holds. In the third, the number, the object without
    // `words` and the bare string each count as an empty line, which gives three newlines before
    // b. In the fourth only the index 0 is usable: two others are out of range, "0" is a string
    // and 1.5 is no integer. In the fifth the paragraph without indices is an empty one between b
    // and a. In the last, unusable paragraphs fall back to the plain lines.
    struct Case {
        const char* answer;
        const char* text;
    } cases[] = {
        {R"({})", ""},
        {R"({"words_result":5})", ""},
        {R"({"words_result":[{"words":12},{"other":1},"x",{"words":"b"}]})", "\n\n\nb"},
        {R"({"words_result":[{"words":"a"}],"paragraphs_result":[{"words_result_idx":[-1,0,99999999999,"0",1.5]}]})",
         "a"},
        {R"({"words_result":[{"words":"a"},{"words":"b"}],"paragraphs_result":[{"words_result_idx":[1]},{},{"words_result_idx":[0]}]})",
         "b\n\na"},
        {R"({"words_result":[{"words":"a"}],"paragraphs_result":"x"})", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_baidu_answer(json::parse(c.answer), true), c.text) << c.answer;
}

TEST_F(CloudEngines, BaiduRenewsARejectedTokenOnce) {
    // `n` counts the calls from zero, so the first exchange gives tok-1 and the next tok-2.
    cloud.script(kTokenPath, [](const httplib::Request&, httplib::Response& res, int n) {
        res.set_content(json{{"access_token", "tok-" + std::to_string(n + 1)}}.dump(),
                        "application/json");
    });
    // Only tok-1 is refused, so a success proves that the second attempt carried the new token and
    // not the cached one.
    cloud.script(kAccuratePath, [](const httplib::Request& req, httplib::Response& res, int) {
        if (req.get_param_value("access_token") == "tok-1") {
            res.set_content(R"({"error_code":111,"error_msg":"Access token expired"})",
                            "application/json");
        } else {
            res.set_content(R"({"words_result":[{"words":"renewed"}]})", "application/json");
        }
    });
    const auto result = BaiduAccurateOcrEngine::instance().recognize(
        OcrRequest({baidu_auto_detect_language()}, small_image()));
    EXPECT_EQ(result.recognized_text, "renewed");
    EXPECT_EQ(cloud.requests(kTokenPath).size(), 2u);
    EXPECT_EQ(cloud.requests(kAccuratePath).back().param("language_type"), "auto_detect");

    // A token rejected again is the service's error, not a loop.
    cloud.answer(kAccuratePath, R"({"error_code":110,"error_msg":"Access token invalid"})");
    try {
        BaiduAccurateOcrEngine::instance().recognize(request_for("en"));
        FAIL();
    } catch (const OcrProcessingError& e) {
        EXPECT_STREQ(e.what(), "Baidu OCR failed: Access token invalid");
    }
    // The cached tok-2 is refused, so a third token is fetched. It is refused as well, and the
    // engine gives up. That is one exchange more than the two before, and code 110 leads to a
    // renewal just as 111 does.
    EXPECT_EQ(cloud.requests(kTokenPath).size(), 3u);
}

// The kind depends on where an answer fails. Text that is not JSON is a processing error from the
// token endpoint but a network error from the recognition endpoint. An error the service reports
// itself is a processing error with the service's own words, or "Unknown API error" when it sends
// none. An empty secret is noticed before anything is sent, hence its count of 0.
TEST_F(CloudEngines, BaiduMapsEveryFailureToItsKind) {
    // Counted: the token requests.
    const FailureCase cases[] = {
        {"empty secret", [&] { set("baidu_secret_key", ""); }, Auth,
         "API Key or Secret Key is not configured.", 0},
        {"token not JSON", [&] { cloud.answer(kTokenPath, "<html>", 200, "text/html"); },
         Processing, "Received an invalid response from Baidu token endpoint.", 1},
        {"no token", [&] { cloud.answer(kTokenPath, R"({"error":"invalid_client"})"); }, Auth,
         "Invalid API Key or Secret Key.", 1},
        {"token refused", [&] { cloud.answer(kTokenPath, "{}", 401); }, Network,
         "Could not get Baidu access token. Please check your network connection and ensure "
         "your API Key and Secret Key are correct.",
         1},
        {"service error",
         [&] {
             cloud.answer(
                 kGeneralPath,
                 R"({"error_code":17,"error_msg":"Open api daily request limit reached"})");
         },
         Processing, "Baidu OCR failed: Open api daily request limit reached", 1},
        {"error without text", [&] { cloud.answer(kGeneralPath, R"({"error_code":"x"})"); },
         Processing, "Baidu OCR failed: Unknown API error", 1},
        {"answer not JSON", [&] { cloud.answer(kGeneralPath, "oops", 200, "text/plain"); }, Network,
         "A network error occurred while calling the Baidu OCR API.", 1},
        {"answer a number", [&] { cloud.answer(kGeneralPath, "42"); }, Network,
         "A network error occurred while calling the Baidu OCR API.", 1},
    };
    // Each case starts from a state in which recognition would succeed, and `arrange` then breaks
    // one thing. Without clearing the cache, a token from the case before would skip the exchange,
    // and the cases about the token endpoint would not fail at all.
    for (auto& c : cases) {
        // Adds the case's name to failures reported inside expect_failure too, where the line
        // number is the same for every case.
        SCOPED_TRACE(c.name);
        clear_baidu_token_cache();
        set("baidu_secret_key", "the-secret-key");
        cloud.answer(kTokenPath, R"({"access_token":"tok-1"})");
        cloud.answer(kGeneralPath, R"({"words_result":[]})");
        // The fake cloud keeps its record across the cases, so only the difference belongs to this
        // one.
        const auto before = cloud.requests(kTokenPath).size();
        c.arrange();
        expect_failure(c, [] { BaiduGeneralOcrEngine::instance().recognize(request_for("en")); });
        EXPECT_EQ(cloud.requests(kTokenPath).size() - before, c.requests);
    }
}

TEST_F(CloudEngines, RetriesTransientAnswersThreeTimesAtMost) {
    // 503 then success: one retry.
    cloud.script(kGeneralPath, [](const httplib::Request&, httplib::Response& res, int n) {
        if (n == 0) {
            res.status = 503;
            return;
        }
        res.set_content(R"({"words_result":[{"words":"after a retry"}]})", "application/json");
    });
    EXPECT_EQ(BaiduGeneralOcrEngine::instance().recognize(request_for("en")).recognized_text,
              "after a retry");
    auto calls = cloud.requests(kGeneralPath);
    ASSERT_EQ(calls.size(), 2u);
    // The gap is measured between arrivals at the cloud and not inside the engine, so the bound
    // sits 10 ms under the nominal half second.
    EXPECT_GE(calls[1].at - calls[0].at, 490ms) << "back-off from 0.5 s";

    // 503 every time: three attempts, then a network error.
    cloud.answer(kGeneralPath, "", 503, "text/plain");
    EXPECT_THROW(BaiduGeneralOcrEngine::instance().recognize(request_for("en")), OcrNetworkError);
    // The record still holds the two calls from above, so three attempts bring it to five.
    EXPECT_EQ(cloud.requests(kGeneralPath).size(), 5u);

    // A Retry-After beyond the cap ends the retries at once.
    cloud.script(kGeneralPath, [](const httplib::Request&, httplib::Response& res, int) {
        res.status = 429;
        res.set_header("Retry-After", "86400");
    });
    EXPECT_THROW(BaiduGeneralOcrEngine::instance().recognize(request_for("en")), OcrNetworkError);
    // One call more than the five before: the engine made its first attempt, was told to wait
    // 86400 seconds, which is a day, and did not try again.
    EXPECT_EQ(cloud.requests(kGeneralPath).size(), 6u);
}

// The cloud has to be built with a certificate, so this test stands outside the fixture. It sets
// the configuration and clears the token cache itself, and has to put the globals back at the end.
TEST(CloudEnginesTls, AnUntrustedCertificateIsANetworkErrorAndATrustedOneWorks) {
    const fs::path folder = testing::make_temp_dir("tls");
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (folder / "key.pem").string() + "' -out '" + (folder / "cert.pem").string() +
        "' 2>/dev/null";
    // The test needs the openssl program on the machine; without it the command fails and the test
    // stops here.
    ASSERT_EQ(std::system(command.c_str()), 0);
    FakeCloud cloud(FakeCloud::Tls{(folder / "cert.pem").string(), (folder / "key.pem").string()});
    config::set_conf(std::make_shared<config::ConfigProvider>(folder / "lexivore.ini"));
    config::conf()->set("ocr", "baidu_api_key", std::string("k"));
    config::conf()->set("ocr", "baidu_secret_key", std::string("s"));
    clear_baidu_token_cache();
    cloud.answer(kTokenPath, R"({"access_token":"t"})");
    cloud.answer(kGeneralPath, R"({"words_result":[{"words":"over tls"}]})");
    EXPECT_THROW(BaiduGeneralOcrEngine::instance().recognize(request_for("en")), OcrNetworkError);
    // The handshake fails before any HTTP is sent, so the cloud has seen nothing, not even the
    // token request, which carries the secret in its query.
    EXPECT_TRUE(cloud.requests().empty());
    http_tools::testing::set_trusted_certificates(folder / "cert.pem");
    EXPECT_EQ(BaiduGeneralOcrEngine::instance().recognize(request_for("en")).recognized_text,
              "over tls");
    // The trusted certificate is global like the configuration, and left in place it would apply
    // to later tests.
    http_tools::testing::set_trusted_certificates(std::nullopt);
    config::set_conf(nullptr);
}

TEST_F(CloudEngines, ATokenAnswerPastItsTimeOutIsANetworkError) {
    cloud.script(kTokenPath, [](const httplib::Request&, httplib::Response& res, int) {
        // Longer than the engine waits for a token, so the answer, valid in itself, comes too late
        // to be used.
        std::this_thread::sleep_for(11s);
        res.set_content(R"({"access_token":"late"})", "application/json");
    });
    EXPECT_THROW(BaiduGeneralOcrEngine::instance().recognize(request_for("en")), OcrNetworkError);
    // Had the late token been taken, the recognition would have been sent.
    EXPECT_TRUE(cloud.requests(kGeneralPath).empty());
}

TEST_F(CloudEngines, VivoSignsEachCallAndSendsTheForm) {
    // Filled by the callback while recognize waits for the signature, and read only after
    // recognize has returned.
    std::string signed_text;
    cloud.script(kSignPath, [&](const httplib::Request& req, httplib::Response& res, int) {
        signed_text = req.body;
        res.set_content(R"({"code":200,"data":"c2lnbmF0dXJl"})", "application/json");
    });
    cloud.answer(
        kGatewayPath,
        R"({"error_code":0,"result":{"words":[{"words":"第一行"},{"words":"second"},{}]}})");
    const auto& engine = VivoOcrEngine::instance();
    const auto started = std::chrono::steady_clock::now();
    // The third entry has no `words` and counts as an empty line, hence the newline at the end.
    EXPECT_EQ(engine.recognize(request_for("zh-CN")).recognized_text, "第一行\nsecond\n");

    const auto signs = cloud.requests(kSignPath);
    ASSERT_EQ(signs.size(), 1u);
    // The space becomes %20 and the ampersand %26. Left bare, the ampersand would cut the password
    // off after "pa ss" and begin a new parameter.
    EXPECT_EQ(signs[0].target.substr(signs[0].target.find('?')),
              "?user=reader&pass=pa%20ss%26word&name=vivo&action=signature");
    const auto gateway = cloud.requests(kGatewayPath);
    ASSERT_EQ(gateway.size(), 1u);
    const auto& g = gateway[0];
    EXPECT_EQ(g.header("X-AI-GATEWAY-APP-ID"), VIVO_APP_ID);
    EXPECT_EQ(g.header("X-AI-GATEWAY-SIGNED-HEADERS"),
              "x-ai-gateway-app-id;x-ai-gateway-timestamp;x-ai-gateway-nonce");
    // The signature goes into the header as the signing service sent it, still in Base64.
    EXPECT_EQ(g.header("X-AI-GATEWAY-SIGNATURE"), "c2lnbmF0dXJl");
    // Read from the gateway call and put into the expected text below, because the values sent
    // must be the very ones that were signed. A timestamp or nonce made anew for the headers would
    // not fit the signature.
    const std::string timestamp = g.header("X-AI-GATEWAY-TIMESTAMP");
    const std::string nonce = g.header("X-AI-GATEWAY-NONCE");
    // The order is method, path, query, app id, timestamp, and then the headers in the order that
    // the signed-headers list gives. The query is empty for this call, which leaves the blank line
    // after the path. No newline follows the nonce.
    EXPECT_EQ(signed_text, "POST\n/ocr/general_recognition\n\n" + std::string(VIVO_APP_ID) + "\n" +
                               timestamp + "\nx-ai-gateway-app-id:" + std::string(VIVO_APP_ID) +
                               "\nx-ai-gateway-timestamp:" + timestamp +
                               "\nx-ai-gateway-nonce:" + nonce);
    // The timestamp is in seconds and within a minute of now; one in milliseconds would be about a
    // thousand times too large.
    EXPECT_NEAR(std::stoll(timestamp),
                std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count(),
                60);
    EXPECT_EQ(g.body.rfind("image=", 0), 0u) << "fields in order: image, pos, businessid";
    EXPECT_NE(g.body.find("&pos=0&businessid="), std::string::npos);
    EXPECT_EQ(g.param("businessid"), VIVO_BUSINESS_ID_ENHANCED);
    // A JPEG file begins with the bytes FF D8. Vivo gets this format, while the Baidu engine sends
    // a PNG.
    EXPECT_EQ(utils::base64_decode(g.param("image")).substr(0, 2), "\xFF\xD8") << "a JPEG";

    // The first call set no option and got the enhanced business id, so that is the default, and
    // false selects the standard one.
    engine.recognize(request_for("en", {{"businessid", false}}));
    EXPECT_EQ(cloud.requests(kGatewayPath).back().param("businessid"), VIVO_BUSINESS_ID_STANDARD);
    // One Vivo call a second; each signs afresh after the throttle let it through.
    const auto both = cloud.requests(kSignPath);
    // Two recognitions make two signing requests: a signature covers one timestamp and nonce, so
    // it is not cached as the Baidu token is.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_GE(both[1].at - started, 1000ms);
}

TEST(VivoSigning, CanonicalQueryAndNonce) {
    // The arguments come as "get" and b before a, and the text has GET and a before b: the method
    // is put in capitals and the parameters are sorted by name. The space in "x y" stays as it is
    // and is not percent-encoded.
    EXPECT_EQ(vivo_signed_text("get", "/p", {{"b", "2"}, {"a", "x y"}}, "17", "abcdefgh"),
              "GET\n/p\na=x y&b=2\n" + std::string(VIVO_APP_ID) +
                  "\n17\nx-ai-gateway-app-id:" + std::string(VIVO_APP_ID) +
                  "\nx-ai-gateway-timestamp:17\nx-ai-gateway-nonce:abcdefgh");
    // A set drops repeats, so 50 entries at the end mean that no nonce came twice. Eight
    // characters out of 36 allow about 2.8 trillion values, so a repeat by chance is no practical
    // concern.
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string nonce = vivo_nonce();
        ASSERT_EQ(nonce.size(), 8u);
        for (char c : nonce) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << nonce;
        seen.insert(nonce);
    }
    EXPECT_EQ(seen.size(), 50u);
}

// An answer from the signing service that gives no signature is an authentication error, even when
// it is not JSON, while a 404 from it is a network error. The counts show where a call stopped: 0
// before anything was sent, 1 after signing, 2 after the gateway. A refused signature thus keeps
// the image from being sent.
TEST_F(CloudEngines, VivoMapsEveryFailureToItsKind) {
    // Counted: the requests to both services.
    const FailureCase cases[] = {
        {"empty password", [&] { set("vivo_nvdacn_pass", ""); }, Auth,
         "The user name and password of the NVDA-CN signing service for Vivo OCR are not "
         "configured.",
         0},
        {"signing refused",
         [&] { cloud.answer(kSignPath, R"({"code":401,"data":"Wrong password"})"); }, Auth,
         "NVDACN API Error: Wrong password (Code: 401)", 1},
        {"signing without data", [&] { cloud.answer(kSignPath, R"({"code":500})"); }, Auth,
         "NVDACN API Error: Unknown API error (Code: 500)", 1},
        {"signing not JSON", [&] { cloud.answer(kSignPath, "<html>", 200, "text/html"); }, Auth,
         "Invalid response from NVDACN API", 1},
        {"signing unreachable", [&] { cloud.answer(kSignPath, "", 404, "text/plain"); }, Network,
         "NVDACN API connection failed", 1},
        {"gateway without error_code",
         [&] { cloud.answer(kGatewayPath, R"({"result":{"words":[]}})"); }, Processing,
         "Vivo OCR failed: Unknown API error", 2},
        {"gateway error",
         [&] { cloud.answer(kGatewayPath, R"({"error_code":10001,"error_msg":"bad image"})"); },
         Processing, "Vivo OCR failed: bad image", 2},
        {"gateway not JSON", [&] { cloud.answer(kGatewayPath, "x", 200, "text/plain"); }, Network,
         "A network error occurred while calling the Vivo OCR API.", 2},
    };
    // There is no cache to clear here, since each call signs afresh. The password and both answers
    // are set again, so a case does not inherit the fault of the one before.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        set("vivo_nvdacn_pass", "secret-pass");
        cloud.answer(kSignPath, R"({"code":200,"data":"sig"})");
        cloud.answer(kGatewayPath, R"({"error_code":0})");
        const auto before = cloud.requests().size();
        c.arrange();
        expect_failure(c, [] { VivoOcrEngine::instance().recognize(request_for("en")); });
        EXPECT_EQ(cloud.requests().size() - before, c.requests);
    }
}

TEST_F(CloudEngines, NoSecretReachesTheLog) {
    // Both captures begin before the first request and last to the end, so the HTTP layer's lines
    // are searched along with the engines'.
    testing::LogCapture engines("ocr_engines");
    testing::LogCapture http("http_tools");
    set("vivo_nvdacn_pass", "hunter2-pass");
    cloud.answer(kTokenPath, R"({"access_token":"tok-secret-99"})");
    // The three recognitions below all fail, each at another point: a token refused even after its
    // renewal, a gateway that answers 503, and a signing service that answers 500. The search
    // therefore covers what is logged about errors and retries.
    cloud.answer(kGeneralPath, R"({"error_code":110,"error_msg":"Access token invalid"})");
    EXPECT_THROW(BaiduGeneralOcrEngine::instance().recognize(request_for("en")), OcrError);
    cloud.answer(kSignPath, R"({"code":200,"data":"sig-secret-77"})");
    cloud.answer(kGatewayPath, "", 503, "text/plain");
    EXPECT_THROW(VivoOcrEngine::instance().recognize(request_for("en")), OcrNetworkError);
    cloud.answer(kSignPath, "", 500, "text/plain");
    EXPECT_THROW(VivoOcrEngine::instance().recognize(request_for("en")), OcrNetworkError);
    const std::string log = engines.text() + http.text();
    // An empty log would pass the search below without proving anything. The user name is not
    // treated as a secret, so its presence shows that the engines did log.
    EXPECT_TRUE(engines.contains("reader")) << log;
    // The last two entries are parameter names and not values. They would betray a logged URL even
    // if the secret in it were percent-encoded or cut short.
    for (const char* secret : {"the-secret-key", "tok-secret-99", "sig-secret-77", "hunter2-pass",
                               "access_token=", "pass="}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    }
}

}  // namespace
}  // namespace lexivore::ocr_engines
