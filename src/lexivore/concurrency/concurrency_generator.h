// A lazy sequence produced by a coroutine: the body runs up to each co_yield when the next item
// is asked for. Destroying the generator before its end runs the body's clean-up (the
// destructors of its locals), which is how a worker task is closed on cancellation.
//
// g++ 12 destroys a braced aggregate temporary in a co_yield operand twice
// (`co_yield Hit{1, text};` frees `text` twice): build such an item in a named local first.
#pragma once

#include <coroutine>
#include <exception>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

namespace lexivore {

template <class T>
class Generator {
    static_assert(!std::is_reference_v<T>, "Generator items are values");

public:
    using value_type = T;

    struct promise_type {
        std::optional<T> current;
        std::exception_ptr error;

        Generator get_return_object() {
            return Generator(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        template <class U = T>
            requires std::is_constructible_v<T, U&&>
        std::suspend_always yield_value(U&& value) {
            current.emplace(std::forward<U>(value));
            return {};
        }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { error = std::current_exception(); }
        // co_await is not meant to be used inside a generator.
        template <class U>
        std::suspend_never await_transform(U&&) = delete;
    };

    using Handle = std::coroutine_handle<promise_type>;

    Generator() = default;
    Generator(Generator&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Generator& operator=(Generator&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    ~Generator() { reset(); }

    // Runs the body to its next item. Nothing at the end; an error of the body is thrown here.
    std::optional<T> next() {
        if (!advance()) return std::nullopt;
        return std::move(handle_.promise().current);
    }

    // Ends the sequence now, running the body's clean-up; later calls to next() give nothing.
    void close() { reset(); }

    bool finished() const { return !handle_ || handle_.done(); }

    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        explicit iterator(Generator* owner) : owner_(owner) {}
        T& operator*() const { return *owner_->handle_.promise().current; }
        T* operator->() const { return &*owner_->handle_.promise().current; }
        iterator& operator++() {
            if (!owner_->advance()) owner_ = nullptr;
            return *this;
        }
        void operator++(int) { ++*this; }
        bool operator==(std::default_sentinel_t) const { return owner_ == nullptr; }

    private:
        Generator* owner_ = nullptr;
    };

    // Single pass: begin() asks for the first item.
    iterator begin() {
        iterator it(this);
        if (!advance()) return iterator();
        return it;
    }
    std::default_sentinel_t end() const noexcept { return {}; }

private:
    explicit Generator(Handle handle) : handle_(handle) {}

    bool advance() {
        if (!handle_ || handle_.done()) return false;
        auto& promise = handle_.promise();
        promise.current.reset();
        handle_.resume();
        if (promise.error) {
            // A failed body is finished: free its frame (and what its parameters hold) now.
            auto error = std::exchange(promise.error, nullptr);
            reset();
            std::rethrow_exception(error);
        }
        return !handle_.done();
    }

    void reset() {
        if (handle_) std::exchange(handle_, {}).destroy();
    }

    Handle handle_;
};

}  // namespace lexivore
