/*
 * Records the call stack when an error is constructed and turns it into text at the first request.
 * Copies of an error share one Trace, so that text is made once for all of them.
 */
#include "lexivore/errors.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include <boost/stacktrace.hpp>

namespace lexivore {

namespace {
std::string render(const boost::stacktrace::stacktrace& trace) {
    std::ostringstream out;
    int index = 0;
    for (const auto& frame : trace) {
        out << "  #" << index++ << ' ' << frame << '\n';
    }
    return out.str();
}
}  // namespace

// Capturing addresses is cheap; symbolising them is not, so that waits until someone asks.
struct LexivoreError::Trace {
    boost::stacktrace::stacktrace frames;
    // Copies of one error may be asked from several threads; the flag lets one of them render
    // while the others wait.
    std::once_flag rendered;
    std::string text;
};

std::string current_stack_trace(int skip) {
    // The extra 1 drops this function's own frame, so skip 0 starts at the caller; at most 64
    // frames are kept.
    return render(boost::stacktrace::stacktrace(static_cast<std::size_t>(skip + 1), 64));
}

LexivoreError::LexivoreError(const std::string& message)
    : std::runtime_error(message), trace_(std::make_shared<Trace>()) {
    trace_->frames = boost::stacktrace::stacktrace(1, 64);
}

const std::string& LexivoreError::traceback() const {
    std::call_once(trace_->rendered, [this] { trace_->text = render(trace_->frames); });
    return trace_->text;
}

OSError::OSError(const std::string& message, int error_number)
    : LexivoreError(message), errno_(error_number) {}

void throw_os_error(const std::string& what) {
    // Saved first, because building the message allocates and calls strerror, which may change
    // errno.
    const int err = errno;
    throw OSError(what + ": " + std::strerror(err), err);
}

std::string traceback_of(const std::exception& e) {
    if (const auto* ours = dynamic_cast<const LexivoreError*>(&e)) return ours->traceback();
    return current_stack_trace(1);
}

}  // namespace lexivore
