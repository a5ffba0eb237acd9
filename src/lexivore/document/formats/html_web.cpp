#include "lexivore/document/formats/html_web.h"

#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <libxml/uri.h>

#include "lexivore/document/link_check.h"
#include "lexivore/identity.h"
#include "lexivore/logger.h"
#include "lexivore/structured_text/html_parser.h"
#include "lexivore/structured_text/html_parser_tree.h"

namespace lexivore::document::formats {

namespace {

std::shared_ptr<spdlog::logger> logger() { return get_logger("document.webpage"); }

std::mutex& options_mutex() {
    static std::mutex mutex;
    return mutex;
}

WebFetchOptions& shared_options() {
    static WebFetchOptions options;
    return options;
}

struct Body {
    std::string* text;
    std::size_t limit;
    bool too_large = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* body = static_cast<Body*>(userdata);
    const std::size_t bytes = size * count;
    if (body->text->size() + bytes > body->limit) {
        body->too_large = true;
        return 0;
    }
    body->text->append(data, bytes);
    return bytes;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The charset parameter of a Content-Type value.
std::string charset_of(std::string_view content_type) {
    std::string lower(content_type);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::size_t found = lower.find("charset=");
    if (found == std::string::npos) return {};
    std::string charset = std::string(content_type.substr(found + 8));
    charset = charset.substr(0, charset.find_first_of(";, \t"));
    if (charset.size() >= 2 && (charset.front() == '"' || charset.front() == '\'')) {
        charset = charset.substr(1, charset.size() - 2);
    }
    return charset;
}

// What browsers do to an href before resolving it: drop surrounding blanks and any tab or line
// break, percent-encode what a URI may not hold.
std::string prepare_reference(std::string_view href) {
    while (!href.empty() && static_cast<unsigned char>(href.front()) <= 0x20) href.remove_prefix(1);
    while (!href.empty() && static_cast<unsigned char>(href.back()) <= 0x20) href.remove_suffix(1);
    std::string out;
    for (char ch : href) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t' || c == '\n' || c == '\r') continue;
        if (c <= 0x20 || c >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' || ch == '`' ||
            ch == '{' || ch == '|' || ch == '}') {
            out += fmt::format("%{:02X}", c);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

std::optional<std::string> resolve_reference(std::string_view href, const std::string& base) {
    const std::string reference = prepare_reference(href);
    xmlChar* built = xmlBuildURI(reinterpret_cast<const xmlChar*>(reference.c_str()),
                                 reinterpret_cast<const xmlChar*>(base.c_str()));
    if (built == nullptr) return std::nullopt;
    std::string absolute(reinterpret_cast<const char*>(built));
    xmlFree(built);
    // Only an address with a scheme is absolute.
    xmlURIPtr parsed = xmlParseURI(absolute.c_str());
    const bool has_scheme = parsed != nullptr && parsed->scheme != nullptr;
    if (parsed != nullptr) xmlFreeURI(parsed);
    if (!has_scheme) return std::nullopt;
    return absolute;
}

std::string path_of(const std::string& url) {
    std::string path;
    if (xmlURIPtr parsed = xmlParseURI(url.c_str())) {
        if (parsed->path != nullptr) path = parsed->path;
        xmlFreeURI(parsed);
    }
    return path.empty() ? "/" : path;
}

}  // namespace

WebResource fetch_web_resource(const std::string& url, const WebFetchOptions& options) {
    // The fetch goes to the shared HTTP resource once that lands; until then libcurl directly.
    const std::string failure = "Failed to get resource from " + url;
    if (!allowed_fetch_url(url)) throw ConnectionError(failure);
    logger()->info("Requesting resource: {}", url);
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw ConnectionError(failure);
    WebResource resource;
    Body body{&resource.body, options.max_bytes};
    const std::string agent = user_agent();
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, options.max_redirects);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.total_timeout_ms);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        logger()->error("{}: {}", failure, body.too_large ? "the page is too large" : curl_easy_strerror(result));
        throw ConnectionError(failure);
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) {
        logger()->error("{}: status {}", failure, status);
        throw ConnectionError(failure);
    }
    const char* content_type = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
        resource.content_type = content_type;
    }
    const char* effective = nullptr;
    resource.url = curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr
                       ? effective
                       : url;
    return resource;
}

std::string absolutize_links(std::string_view html, std::string_view page_url) {
    const structured_text::HtmlTree tree = structured_text::parse_html_tree(html);
    xmlNode* root = reinterpret_cast<xmlNode*>(tree.get());
    const std::string page(page_url.substr(0, page_url.find('#')));
    std::string base = page;
    for (const xmlNode* n = root; n != nullptr; n = structured_text::next_in_tree(n, root)) {
        if (!structured_text::is_element(n, "base")) continue;
        if (const auto href = structured_text::attribute(n, "href")) {
            if (auto resolved = resolve_reference(*href, page)) base = std::move(*resolved);
            break;
        }
    }
    const std::string page_path = path_of(page);
    for (xmlNode* n = root; n != nullptr; n = structured_text::next_in_tree(n, root)) {
        if (!structured_text::is_element(n, "a") && !structured_text::is_element(n, "area")) continue;
        const auto href = structured_text::attribute(n, "href");
        if (!href) continue;
        std::optional<std::string> absolute = resolve_reference(*href, base);
        if (!absolute) {
            xmlUnsetProp(n, reinterpret_cast<const xmlChar*>("href"));
            continue;
        }
        const std::size_t hash = absolute->find('#');
        if (hash != std::string::npos && absolute->starts_with(page) && path_of(absolute->substr(0, hash)) == page_path) {
            *absolute = absolute->substr(hash);
        }
        xmlSetProp(n, reinterpret_cast<const xmlChar*>("href"), reinterpret_cast<const xmlChar*>(absolute->c_str()));
    }
    return structured_text::serialize_html(tree.get());
}

// WebHtmlDocument

const FormatInfo& WebHtmlDocument::class_info() {
    static const FormatInfo info = [] {
        FormatInfo i;
        i.format = "webpage";
        i.capabilities = HTML_CAPABILITIES;
        i.supported_reading_modes = {ReadingMode::DEFAULT, ReadingMode::CLEAN_VIEW, ReadingMode::FULL_TEXT_VIEW};
        i.is_internal = true;
        i.factory = [](const DocumentUri& uri) { return std::make_shared<WebHtmlDocument>(uri); };
        return i;
    }();
    return info;
}

std::string WebHtmlDocument::get_html() {
    if (carried_html_) return *carried_html_;
    const std::string& url = uri().path;
    WebResource resource;
    try {
        resource = fetch_web_resource(url, fetch_options());
    } catch (const ConnectionError& e) {
        log_exception(*logger(), fmt::format("Failed to obtain resource from url: {}", url), e);
        throw DocumentIOError("");
    }
    const std::string text = structured_text::preprocess_html_string(
        decode_html_bytes(std::move(resource.body), charset_of(resource.content_type)));
    // Relative links are relative to where the page came from after redirects, as in a browser.
    return absolutize_links(text, resource.url);
}

DocumentTransfer WebHtmlDocument::transfer_record() const {
    DocumentTransfer record{uri(), std::nullopt};
    if (!html_string().empty()) record.payload = html_string();
    else if (carried_html_) record.payload = carried_html_;
    return record;
}

void WebHtmlDocument::accept_transfer_payload(const std::string& payload) {
    if (!payload.empty()) carried_html_ = payload;
}

WebFetchOptions WebHtmlDocument::fetch_options() {
    std::lock_guard lock(options_mutex());
    return shared_options();
}

void WebHtmlDocument::set_fetch_options(const WebFetchOptions& options) {
    std::lock_guard lock(options_mutex());
    shared_options() = options;
}

}  // namespace lexivore::document::formats
