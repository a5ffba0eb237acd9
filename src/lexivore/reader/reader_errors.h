// The errors of opening a document, as the main window tells them apart.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/logger.h>

#include "lexivore/errors.h"

namespace lexivore {

// Base of the reader's errors; a failed read keeps the document's own error as its cause so
// that the log shows both.
class ReaderError : public LexivoreError {
  public:
    explicit ReaderError(const std::string& message, std::exception_ptr cause = nullptr)
        : LexivoreError(message), cause_(std::move(cause)) {}
    const std::exception_ptr& cause() const noexcept { return cause_; }
    const char* type_name() const noexcept override { return "ReaderError"; }

  private:
    std::exception_ptr cause_;
};

// The document cannot be loaded from its location.
LEXIVORE_DEFINE_ERROR(ResourceDoesNotExist, ReaderError);
// No document class is registered for the URI's format.
LEXIVORE_DEFINE_ERROR(UnsupportedDocumentError, ReaderError);

// The document needs a password, or the one given was wrong. Not a ReaderError: the window
// answers it with a password prompt, not with an error box.
class DecryptionRequired : public LexivoreError {
  public:
    DecryptionRequired() : LexivoreError("") {}
    const char* type_name() const noexcept override { return "DecryptionRequired"; }
};

// log_exception for the error, then for its cause when it is a ReaderError that has one.
void log_reader_error(spdlog::logger& logger, std::string_view message,
                      const std::exception& error);

}  // namespace lexivore
