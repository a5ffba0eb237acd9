// Text or an HTML fragment shown in a window of its own that the screen reader can browse (a
// table above all). Each call opens a new modeless, resizable window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class wxFrame;

namespace lexivore::gui {

// Shows `message` (UTF-8; an HTML fragment when `is_html`, else plain text kept as it is
// written) under `title` ("Message" when none) and returns at once with the new window.
// The page runs no script and loads nothing.
wxFrame* browseable_message(const std::string& message,
                            const std::optional<std::string>& title = std::nullopt,
                            bool is_html = false);

// The page: the template with "{title}" (escaped) and "{message}" (the body's HTML) filled in,
// in one pass, so neither can bring in a placeholder of its own.
std::string render_message_page(std::string_view page_template, std::string_view title,
                                std::string_view body_html);

}  // namespace lexivore::gui
