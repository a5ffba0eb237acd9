// The checks every request to the local server passes before a route sees it. The server listens
// on the loopback interface, but any local process and any web page the user visits can reach
// it (a simple cross-origin POST, DNS rebinding), so a route states what it needs: a Host naming
// us, a JSON body (no simple cross-origin form can send one), an Origin of our own, the token
// that only our own processes read from the port file.
#pragma once

#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace lexivore::local_server {

// The header that carries the port file's token.
inline constexpr std::string_view kTokenHeader = "X-Lexivore-Token";

// What a request is compared with: the port we listen on and the token we published.
struct ServerIdentity {
    int port = 0;
    std::string token;
};

// What a route asks beyond the Host check, which every request passes.
struct RequestChecks {
    // POST, PUT, PATCH and DELETE carry Content-Type application/json.
    bool json_body = false;
    // An Origin header, when present, names this server.
    bool same_origin = false;
    // The token header matches.
    bool token = false;

    // For routes that change state and that browsers of our own pages call.
    static RequestChecks state_changing() { return {true, true, false}; }
    // For routes that only our own processes call.
    static RequestChecks own_processes() { return {true, true, true}; }
};

// "localhost:<port>", "127.0.0.1:<port>" or "[::1]:<port>" (case-insensitive host).
bool is_allowed_host(std::string_view host, int port);
// "http://" followed by an allowed host.
bool is_allowed_origin(std::string_view origin, int port);

// Applies the checks; on a refusal writes the answer (400 for a foreign Host, 415 without JSON,
// 403 for a foreign Origin or a missing or wrong token) and returns false.
bool admit_request(const httplib::Request& request, httplib::Response& response,
                   const ServerIdentity& identity, const RequestChecks& checks);

// A plain-text answer that a browser never reads as HTML, whatever it echoes.
void send_text(httplib::Response& response, int status, std::string_view text);

}  // namespace lexivore::local_server
