// A table of the page shown on its own in the HTML view: header markup is added where the
// document only made its first row bold, and a caption only screen readers meet names it.
#pragma once

#include <string>
#include <string_view>

namespace lexivore::reader_table {

// An empty caption kept out of sight.
inline constexpr std::string_view HIDDEN_CAPTION =
    R"(<caption style="position: absolute; width: 1px; height: 1px; overflow: hidden;"></caption>)";

// The markup with a header row and the hidden caption where they are missing. Markup without a
// table comes back unchanged.
std::string improve_table_markup(std::string_view markup);

// "Table View", after the text of the markup's first caption when it has one.
std::string table_view_title(std::string_view markup);

}  // namespace lexivore::reader_table
