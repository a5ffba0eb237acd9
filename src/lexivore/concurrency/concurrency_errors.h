// Errors that cross from a worker child to its parent travel as (type name, message, traceback);
// the parent raises them again as the same C++ type through this registry.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "lexivore/errors.h"

namespace lexivore {

LEXIVORE_DEFINE_ERROR(TypeError, LexivoreError);
// A worker child that broke its protocol or ended without saying how.
LEXIVORE_DEFINE_ERROR(WorkerProcessError, RuntimeError);

// An error from a child whose type this process does not know.
class RemoteError : public LexivoreError {
public:
    RemoteError(std::string type, const std::string& message)
        : LexivoreError(message), type_(std::move(type)) {}
    // The type name it had in the child, so that it keeps it when it crosses again.
    const char* type_name() const noexcept override { return type_.c_str(); }
    const std::string& remote_type() const noexcept { return type_; }

private:
    std::string type_;
};

// Raises the error of the given type with the given message (never returns).
using ErrorThrower = std::function<void(const std::string& message)>;

// Adds (or replaces) a type. The frame's own error types are known from the start.
void register_error_type(const std::string& type_name, ErrorThrower thrower);

template <class E>
void register_error_type() {
    register_error_type(E("").type_name(), [](const std::string& message) { throw E(message); });
}

// The name under which an error crosses: type_name() for ours, the demangled C++ name otherwise.
std::string error_type_name(const std::exception& error);

// Raises the registered type, or RemoteError for a type not registered here.
[[noreturn]] void throw_remote_error(const std::string& type_name, const std::string& message);

}  // namespace lexivore
