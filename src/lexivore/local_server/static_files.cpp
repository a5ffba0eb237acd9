/*
 * Turns a request's relative path into a file response. The path is first judged as text, then it
 * and the folder are both resolved through links, and the two results are compared part by part
 * before the file is opened. Small files are read at once into the response. Larger ones are
 * handed to the server as a callback that reads one piece per call from a stream it keeps open.
 */
#include "lexivore/local_server/static_files.h"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "lexivore/local_server/request_checks.h"
#include "lexivore/utils/text.h"

namespace lexivore::local_server {

namespace fs = std::filesystem;

namespace {
// The limit itself still counts as small: 262144 bytes go out as one body, 262145 are streamed.
constexpr std::uintmax_t kWholeFileLimit = 256 * 1024;
constexpr std::size_t kChunkSize = 256 * 1024;
}  // namespace

std::string_view content_type_for(const fs::path& name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".xhtml", "application/xhtml+xml"},
        {".xht", "application/xhtml+xml"},
        {".xml", "application/xml"},
        {".opf", "application/oebps-package+xml"},
        {".ncx", "application/x-dtbncx+xml"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
    }};
    // Lowercased so that "COVER.JPG" finds ".jpg". Only the part from the last dot counts, and a
    // name without one gives an empty extension that matches no entry.
    const std::string extension = utils::ascii_lower(name.extension().string());
    for (const auto& [ext, type] : types) {
        if (ext == extension) return type;
    }
    return "application/octet-stream";
}

void serve_confined_file(httplib::Response& response, const fs::path& folder,
                         std::string_view relative, const ServeOptions& options) {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
    // The leading slashes had to go first: joining root with an absolute path would drop root
    // altogether.
    const fs::path wanted(relative);
    bool refused = relative.find('\\') != std::string_view::npos ||
                   relative.find('\0') != std::string_view::npos || wanted.is_absolute();
    // Parts are compared whole, so "a..b" passes while "a/../b" is refused even though it would
    // stay inside.
    for (const auto& part : wanted) {
        if (part == "..") refused = true;
    }
    if (refused) return send_text(response, 403, "Forbidden");

    std::error_code ec;
    // The folder is resolved too, because target is: a folder reached through a link would
    // otherwise never match its own files. canonical fails for a path that does not exist, hence
    // the 404.
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return send_text(response, 404, "Not Found");
    const fs::path target = fs::canonical(root / wanted, ec);
    if (ec) return send_text(response, 404, "Not Found");
    // Links inside the folder may not lead out of it.
    const auto [end, unused] =
        std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    (void)unused;
    // Stopping before the end of root means target lacks one of its parts. With root /srv/book,
    // /srv/books/a differs at the last part, where a plain string prefix would have matched.
    if (end != root.end()) return send_text(response, 403, "Forbidden");
    if (!fs::is_regular_file(target, ec)) return send_text(response, 404, "Not Found");

    // Shared, since the streaming callback must be copyable and outlives this call.
    auto in = std::make_shared<std::ifstream>(target, std::ios::binary);
    const auto size = fs::file_size(target, ec);
    if (!*in || ec) return send_text(response, 404, "Not Found");
    // The status stays unset: the server answers 200, or 206 for a range request.
    if (!response.has_header("X-Content-Type-Options")) {
        response.set_header("X-Content-Type-Options", "nosniff");
    }
    if (options.sandbox) response.set_header("Content-Security-Policy", "sandbox");
    const std::string type(content_type_for(target));
    if (size <= kWholeFileLimit) {
        std::string bytes((std::istreambuf_iterator<char>(*in)), std::istreambuf_iterator<char>());
        response.set_content(bytes, type);
        return;
    }
    // Larger files are streamed: parallel requests for a big file never hold it whole in memory.
    response.set_content_provider(
        static_cast<std::size_t>(size), type,
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // A short piece is enough, as the server calls again with the offset moved on: 600 KiB
            // go out as 256, 256 and 88.
            std::vector<char> buffer(std::min<std::size_t>(length, kChunkSize));
            // A read that met the end of the file leaves the stream failed, and seekg would then
            // do nothing.
            in->clear();
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto read = in->gcount();
            if (read <= 0) return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(read));
        });
}

}  // namespace lexivore::local_server
