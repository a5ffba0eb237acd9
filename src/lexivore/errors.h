// The error base of the whole program: every error we throw captures the stack where it was made.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace lexivore {

class LexivoreError : public std::runtime_error {
public:
    explicit LexivoreError(const std::string& message);
    // The stack at the point of construction, one frame per line (symbolised on first use).
    const std::string& traceback() const;
    // The name used when the error crosses a process boundary ("ValueError", ...).
    virtual const char* type_name() const noexcept { return "LexivoreError"; }

private:
    struct Trace;
    std::shared_ptr<Trace> trace_;
};

#define LEXIVORE_DEFINE_ERROR(Name, Base)                                     \
    class Name : public Base {                                                \
    public:                                                                   \
        using Base::Base;                                                     \
        const char* type_name() const noexcept override { return #Name; }     \
    }

LEXIVORE_DEFINE_ERROR(ValueError, LexivoreError);
LEXIVORE_DEFINE_ERROR(LookupError, LexivoreError);
LEXIVORE_DEFINE_ERROR(KeyError, LookupError);
LEXIVORE_DEFINE_ERROR(RuntimeError, LexivoreError);
LEXIVORE_DEFINE_ERROR(NotImplementedError, RuntimeError);
LEXIVORE_DEFINE_ERROR(ConnectionError, LexivoreError);

// A failed system call or file operation; carries errno when there is one.
class OSError : public LexivoreError {
public:
    OSError(const std::string& message, int error_number = 0);
    int error_number() const noexcept { return errno_; }
    const char* type_name() const noexcept override { return "OSError"; }

private:
    int errno_;
};

// OSError from the current errno, with "<what>: <strerror>" as message.
[[noreturn]] void throw_os_error(const std::string& what);

// The stack of the calling thread, one frame per line (used for records of foreign errors).
std::string current_stack_trace(int skip = 0);

// Traceback text of any exception: ours carry theirs, others get the catch site's stack.
std::string traceback_of(const std::exception& e);

}  // namespace lexivore
