// A lazy sequence produced by a coroutine: each next() runs the body to its next co_yield.
// Destroying (or closing) an unfinished generator destroys the body's locals, so clean-up held
// in them (closing a document) runs however the consumer stops.
#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <utility>

namespace lexivore::document {

template <typename T>
class Generator {
public:
    struct promise_type {
        std::optional<T> current;
        std::exception_ptr error;

        Generator get_return_object() { return Generator(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(T value) {
            current = std::move(value);
            return {};
        }
        void return_void() {}
        void unhandled_exception() { error = std::current_exception(); }
    };

    Generator() = default;
    Generator(Generator&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Generator& operator=(Generator&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    ~Generator() { close(); }

    // The next item, or absent once the body has finished; an error of the body is thrown here.
    std::optional<T> next() {
        if (!handle_ || handle_.done()) return std::nullopt;
        handle_.promise().current.reset();
        handle_.resume();
        if (handle_.promise().error) {
            auto error = std::exchange(handle_.promise().error, nullptr);
            close();
            std::rethrow_exception(error);
        }
        if (handle_.done()) return std::nullopt;
        return std::move(handle_.promise().current);
    }

    bool done() const { return !handle_ || handle_.done(); }

    // Stops the body where it is; its locals are destroyed now.
    void close() {
        if (handle_) {
            handle_.destroy();
            handle_ = nullptr;
        }
    }

private:
    explicit Generator(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

}  // namespace lexivore::document
