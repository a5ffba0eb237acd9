/*
 * Logs an error and then, for a ReaderError that holds one, its direct cause.
 */
#include "lexivore/reader/reader_errors.h"

#include "lexivore/logger.h"

namespace lexivore {

void log_reader_error(spdlog::logger& logger, std::string_view message,
                      const std::exception& error) {
    log_exception(logger, message, error);
    const auto* reader_error = dynamic_cast<const ReaderError*>(&error);
    if (reader_error == nullptr || !reader_error->cause()) return;
    try {
        // An exception_ptr shows its content only when rethrown; the catch-all keeps causes not
        // derived from std::exception from escaping.
        std::rethrow_exception(reader_error->cause());
    } catch (const std::exception& cause) {
        log_exception(logger, "Caused by:", cause);
    } catch (...) {
        logger.error("Caused by an error of unknown type");
    }
}

}  // namespace lexivore
