/*
 * Formats the function's name and the error's text into one message and logs it together with the
 * error.
 */
#include "lexivore/utils/ignore.h"

#include <fmt/format.h>

#include "lexivore/logger.h"

namespace lexivore::utils {

void log_ignored_error(std::string_view function_name, const std::exception& error) {
    log_exception(*get_logger("utils"),
                  fmt::format("Ignored exc {} in {}", error.what(), function_name), error);
}

}  // namespace lexivore::utils
