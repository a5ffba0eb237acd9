#include "lexivore/document/formats/html_web.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <libxml/uri.h>

#include "lexivore/document/link_check.h"
#include "lexivore/http_tools/body_text.h"
#include "lexivore/http_tools/http_resource.h"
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
    const std::string failure = "Failed to get resource from " + url;
    if (!allowed_fetch_url(url)) throw ConnectionError(failure);
    http_tools::HttpResource resource(url);
    resource.connect_timeout = std::chrono::milliseconds(options.connect_timeout_ms);
    resource.stall_timeout = std::chrono::milliseconds(options.stall_timeout_ms);
    http_tools::ResourceDownloadRequest request = resource.download(true);
    if (const auto size = request.total_size(); size && *size > options.max_bytes) {
        logger()->error("{}: the page is too large ({} bytes)", failure, *size);
        throw ConnectionError(failure);
    }
    // A server that trickles data never stalls: the whole transfer has a deadline too.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool timed_out = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!finished.wait_for(lock, std::chrono::milliseconds(options.total_timeout_ms), [&] { return done; })) {
            timed_out = true;
            request.cancel();
        }
    });
    const auto stop_watchdog = [&] {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        finished.notify_all();
        watchdog.join();
    };
    WebResource page;
    try {
        for (auto&& progress : request.iter_chunks()) {
            page.body += progress.chunk;
            if (page.body.size() > options.max_bytes) {
                request.cancel();
                break;
            }
        }
    } catch (...) {
        stop_watchdog();
        throw;
    }
    stop_watchdog();
    if (request.is_cancelled()) {
        logger()->error("{}: {}", failure, timed_out ? "the transfer took too long" : "the page is too large");
        throw ConnectionError(failure);
    }
    page.content_type = request.content_type();
    page.url = request.url();
    return page;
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
    const std::string text =
        structured_text::preprocess_html_string(http_tools::decode_body_text(resource.body, resource.content_type));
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
