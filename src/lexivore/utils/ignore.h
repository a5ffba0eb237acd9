// Wrapping a call so that chosen errors are logged and swallowed.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace lexivore::utils {

// Logs "Ignored exc" with the error, its traceback and the function's name.
void log_ignored_error(std::string_view function_name, const std::exception& error);

namespace detail {
template <class... Errors>
bool is_one_of(const std::exception& error) {
    return (... || (dynamic_cast<const Errors*>(&error) != nullptr));
}

template <class... Errors, class Body, class OnIgnored>
decltype(auto) call_ignoring(const std::string& name, Body&& body, OnIgnored&& on_ignored) {
    static_assert(sizeof...(Errors) > 0, "name the errors to ignore");
    static_assert((std::is_base_of_v<std::exception, Errors> && ...),
                  "ignored errors derive from std::exception");
    try {
        return body();
    } catch (const std::exception& error) {
        if (!is_one_of<Errors...>(error)) throw;
        log_ignored_error(name, error);
    }
    return on_ignored();
}
}  // namespace detail

// `fn` wrapped: its result, or `retval` when it throws one of `Errors`; other errors propagate.
//   auto safe_size = ignore<OSError>("file_size", [](const path& p) { ... }, std::uintmax_t{0});
template <class... Errors, class Fn, class Ret>
auto ignore(std::string name, Fn fn, Ret retval) {
    return [name = std::move(name), fn = std::move(fn),
            retval = std::move(retval)](auto&&... args) mutable {
        using Result = std::invoke_result_t<Fn&, decltype(args)...>;
        return detail::call_ignoring<Errors...>(
            name, [&]() -> Result { return std::invoke(fn, std::forward<decltype(args)>(args)...); },
            [&]() -> Result { return retval; });
    };
}

// Without a `retval`: a function returning nothing still returns nothing, any other returns
// an optional that is empty when an error was ignored.
template <class... Errors, class Fn>
auto ignore(std::string name, Fn fn) {
    return [name = std::move(name), fn = std::move(fn)](auto&&... args) mutable {
        using Result = std::invoke_result_t<Fn&, decltype(args)...>;
        if constexpr (std::is_void_v<Result>) {
            detail::call_ignoring<Errors...>(
                name, [&] { std::invoke(fn, std::forward<decltype(args)>(args)...); }, [] {});
        } else {
            return detail::call_ignoring<Errors...>(
                name,
                [&]() -> std::optional<Result> {
                    return std::invoke(fn, std::forward<decltype(args)>(args)...);
                },
                [] { return std::optional<Result>(); });
        }
    };
}

}  // namespace lexivore::utils
