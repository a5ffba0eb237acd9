// Small PDF, XPS, CBZ and FB2 files written at test time.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lexivore/document/base_document.h"
#include "lexivore/document/document_uri.h"
#include "support/pdf_builder.h"
#include "support/test_env.h"
#include "support/tools.h"

namespace lexivore::testing {

// A ZIP file of (name, bytes) members, stored in order.
inline std::filesystem::path write_zip(
    const std::filesystem::path& path,
    const std::vector<std::pair<std::string, std::string>>& members) {
    int error = 0;
    // ZIP_TRUNCATE drops the contents of an existing file at this path, so no members of an
    // earlier archive survive.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, bytes] : members) {
        // The source takes over this buffer and releases it with free(), so it must come from
        // malloc. An empty member still asks for one byte, since malloc(0) may return null.
        void* copy = std::malloc(bytes.size() ? bytes.size() : 1);
        std::memcpy(copy, bytes.data(), bytes.size());
        zip_source_t* source = zip_source_buffer(archive, copy, bytes.size(), 1);
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            // The archive owns the source only once the add succeeds, so on failure it is freed
            // here, before the archive is discarded.
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name);
        }
    }
    // libzip writes the file during the close, so write errors surface here.
    if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + path.string());
    return path;
}

// Document must offer a static class_info() and a constructor taking a DocumentUri. The returned
// document has already been read, and whatever read() throws reaches the caller.
template <typename Document>
std::shared_ptr<Document> open_document(const std::filesystem::path& path,
                                        document::ViewArgs view = {},
                                        document::OpenerArgs openner = {}) {
    auto doc = std::make_shared<Document>(document::DocumentUri(
        Document::class_info().format, path.string(), std::move(openner), std::move(view)));
    doc->read();
    return doc;
}

}  // namespace lexivore::testing
