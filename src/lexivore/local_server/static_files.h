// Files served from a folder of ours, confined to it: the server's own handler instead of the
// framework's mount points, which follow links out of the folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace httplib {
struct Response;
}  // namespace httplib

namespace lexivore::local_server {

// The media type for a file name ("text/html; charset=utf-8", ...; application/octet-stream
// when unknown).
std::string_view content_type_for(const std::filesystem::path& name);

struct ServeOptions {
    // Content-Security-Policy: sandbox, for files that come from outside (book files): opened
    // as a page of their own they run no script and get an origin of their own.
    bool sandbox = false;
};

// Serves `relative` (already decoded once; never decoded again) below `folder`: 403 when it
// leads outside the folder (a ".." part, an absolute path, a backslash, a link out), 404 when
// it names no regular file.
void serve_confined_file(httplib::Response& response, const std::filesystem::path& folder,
                         std::string_view relative, const ServeOptions& options = {});

}  // namespace lexivore::local_server
