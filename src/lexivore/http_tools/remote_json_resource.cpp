/*
 * Gets a URL's body and parses it as JSON, turning a failed connection or an unreadable body into
 * an error that names the URL. When a caller's validator throws on the parsed value, reject logs
 * the full reason and raises a shorter error for the user of the record.
 */
#include "lexivore/http_tools/remote_json_resource.h"

#include "lexivore/http_tools/http_resource.h"
#include "lexivore/logger.h"

namespace lexivore::http_tools::json_detail {

namespace {
auto& log() {
    static auto logger = get_logger("http_tools");
    return *logger;
}
}  // namespace

nlohmann::json fetch_json(const std::string& url) {
    std::string body;
    try {
        body = HttpResource(url).get_bytes();
    } catch (const ConnectionError&) {
        throw ConnectionError("Failed to get url " + url);
    }
    try {
        return nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        log().error("The answer from {} is not JSON: {}", url, e.what());
        throw ValueError("The answer from " + url + " is not valid JSON");
    }
}

void reject(const std::string& url, const std::string& model, const nlohmann::json& data,
            const std::exception& why) {
    log().error("Data from {} does not validate as {}: {}", url, model, why.what());
    std::string shown = data.dump();
    // Cut by bytes: a dump of 250 bytes shows its first 200 and three dots.
    if (shown.size() > 200) shown = shown.substr(0, 200) + "...";
    throw ValueError("Invalid data for " + model + ": " + shown);
}

}  // namespace lexivore::http_tools::json_detail
