// Date and time columns: UTC, stored as fixed-width text with microseconds
// ("2024-05-01 12:34:56.123456"), which sorts in time order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lexivore::database {

using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// The current UTC time; strictly later than every earlier result in this process, so rows
// stamped one after the other never tie.
Timestamp utc_now();

std::string format_timestamp(Timestamp t);
// Accepts the stored form, with fewer fraction digits or none, and "T" as the separator;
// anything else gives nothing.
std::optional<Timestamp> parse_timestamp(std::string_view text);

}  // namespace lexivore::database
