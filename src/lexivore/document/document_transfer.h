// The record that carries a document into a child process: its URI with all four fields (view
// arguments included, so a password or a chosen archive member gets there) and an optional
// per-format payload (a web page's fetched HTML).
#pragma once

#include <optional>
#include <string>

#include "lexivore/document/document_uri.h"

namespace lexivore::document {

struct DocumentTransfer {
    DocumentUri uri;
    std::optional<std::string> payload;
    friend bool operator==(const DocumentTransfer& a, const DocumentTransfer& b) {
        return a.uri == b.uri && a.uri.view_args == b.uri.view_args && a.payload == b.payload;
    }
};

}  // namespace lexivore::document
