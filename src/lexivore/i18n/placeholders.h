// Named placeholders in user-visible texts, filled after translation so that translators may
// move them: fill_placeholders(_("Page {page} of {total}"), fmt::arg("page", 3),
// fmt::arg("total", 9)). A translation whose placeholders do not match is shown unfilled (and
// logged) rather than thrown at the user.
#pragma once

#include <string>
#include <string_view>

#include <fmt/args.h>
#include <fmt/format.h>

namespace lexivore::i18n {

namespace detail {
void log_bad_placeholders(std::string_view text, const char* error);
}

template <class... Args>
std::string fill_placeholders(std::string_view text, const Args&... args) {
    try {
        return fmt::vformat(fmt::string_view(text.data(), text.size()), fmt::make_format_args(args...));
    } catch (const fmt::format_error& e) {
        detail::log_bad_placeholders(text, e.what());
        return std::string(text);
    }
}

}  // namespace lexivore::i18n
