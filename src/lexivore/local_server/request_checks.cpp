/*
 * Decides whether a request may reach its route, and writes the refusal itself when it may not.
 * admit_request goes from Host to JSON body, Origin and token and stops at the first failure, so a
 * response gets at most one refusal. Nothing is kept between calls: the port and token to compare
 * with come in through ServerIdentity.
 */
#include "lexivore/local_server/request_checks.h"

#include <httplib.h>

#include <array>

#include "lexivore/utils/text.h"

namespace lexivore::local_server {

namespace {
// Collects the differing bits of all bytes instead of stopping at the first mismatch, so the time
// taken does not tell how much of a guessed token was right.
bool constant_time_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

bool has_body_method(std::string_view method) {
    return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// "application/json", optionally followed by parameters ("; charset=utf-8").
bool is_json_media_type(std::string_view value) {
    const auto end = value.find(';');
    // Without a ';' `end` is npos and substr returns the whole value.
    std::string_view type = value.substr(0, end);
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
    return utils::iequals_ascii(type, "application/json");
}
}  // namespace

bool is_allowed_host(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // The port is cut off from the end, since "[::1]" has colons of its own. For port 61073,
    // "LOCALHOST:61073" leaves "LOCALHOST" and passes; a bare "localhost" or ":61073" does not.
    if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) {
        return false;
    }
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    static constexpr std::array<std::string_view, 3> names{"localhost", "127.0.0.1", "[::1]"};
    for (const auto allowed : names) {
        if (utils::iequals_ascii(name, allowed)) return true;
    }
    return false;
}

bool is_allowed_origin(std::string_view origin, int port) {
    constexpr std::string_view scheme = "http://";
    // Also turns away the "null" that browsers send for opaque origins, as it is shorter than the
    // scheme.
    if (origin.size() <= scheme.size() ||
        !utils::iequals_ascii(origin.substr(0, scheme.size()), scheme)) {
        return false;
    }
    return is_allowed_host(origin.substr(scheme.size()), port);
}

bool admit_request(const httplib::Request& request, httplib::Response& response,
                   const ServerIdentity& identity, const RequestChecks& checks) {
    // A missing header reads as an empty string, which is_allowed_host refuses.
    if (!is_allowed_host(request.get_header_value("Host"), identity.port)) {
        send_text(response, 400, "Unknown host");
        return false;
    }
    // Goes by the method, not by the body: a DELETE without a body needs the content type too.
    if (checks.json_body && has_body_method(request.method) &&
        !is_json_media_type(request.get_header_value("Content-Type"))) {
        send_text(response, 415, "Expected a JSON body");
        return false;
    }
    // A request without an Origin passes, since programs other than browsers seldom send one.
    if (checks.same_origin && request.has_header("Origin") &&
        !is_allowed_origin(request.get_header_value("Origin"), identity.port)) {
        send_text(response, 403, "Forbidden origin");
        return false;
    }
    // An empty token of ours refuses everybody; otherwise a request without the header would
    // compare equal to it.
    if (checks.token &&
        (identity.token.empty() ||
         !constant_time_equal(request.get_header_value(std::string(kTokenHeader).c_str()),
                              identity.token))) {
        send_text(response, 403, "Forbidden");
        return false;
    }
    return true;
}

void send_text(httplib::Response& response, int status, std::string_view text) {
    response.status = status;
    // set_header adds a header instead of replacing it, and dispatch has already set this one.
    if (!response.has_header("X-Content-Type-Options")) {
        response.set_header("X-Content-Type-Options", "nosniff");
    }
    response.set_content(std::string(text), "text/plain; charset=utf-8");
}

}  // namespace lexivore::local_server
