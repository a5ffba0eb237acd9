// Web pages opened by address ("webpage", internal): fetched, their links made absolute, and
// shown in the clean view unless the full text is asked for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "lexivore/document/formats/html.h"

namespace lexivore::document::formats {

struct WebFetchOptions {
    long connect_timeout_ms = 20'000;
    // A transfer that receives nothing for this long is given up.
    long stall_timeout_ms = 30'000;
    // The whole transfer, however slowly the data come.
    long total_timeout_ms = 120'000;
    std::size_t max_bytes = std::size_t{64} << 20;
};

struct WebResource {
    std::string body;
    std::string content_type;
    // After redirects.
    std::string url;
};

// GET of a page through the shared HTTP resource (http and https only, also across redirects,
// certificates verified, no proxy for loopback), any content encoding accepted, with bounded
// time and size. ConnectionError "Failed to get resource from <url>" for any failure.
WebResource fetch_web_resource(const std::string& url, const WebFetchOptions& options);

// Every link (a and area href) made absolute against the page address, or against the page's
// base element when it has one; a link that cannot be made absolute loses its address. A link
// into the page itself (same address and path, with a fragment) becomes "#fragment".
std::string absolutize_links(std::string_view html, std::string_view page_url);

class WebHtmlDocument : public BaseHtmlDocument {
public:
    static const FormatInfo& class_info();

    using BaseHtmlDocument::BaseHtmlDocument;

    const FormatInfo& info() const override { return class_info(); }
    // The HTML carried in from the parent process when there is some; else fetched.
    std::string get_html() override;
    void parse_html() override { parse_to_clean_text(); }

    DocumentTransfer transfer_record() const override;
    void accept_transfer_payload(const std::string& payload) override;

    // Process-wide fetch settings (tests shorten the time-outs).
    static WebFetchOptions fetch_options();
    static void set_fetch_options(const WebFetchOptions& options);

private:
    std::optional<std::string> carried_html_;
};

}  // namespace lexivore::document::formats
