#pragma once
// The time texts stored in table columns, and the lenient reader for them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/timestamp.hpp"

namespace wendro::db {

// The current UTC time from the system clock.
Timestamp utc_now();
inline std::int64_t utc_now_ms() { return utc_now().unix_ms(); }

// "2025-03-04T05:06:07+00:00", with a fraction only when non-zero (3, 6 or 9 digits).
std::string format_time_offset(Timestamp t);
// "2025-03-04T05:06:07.089000000Z": nine fractional digits, so text order is time order.
std::string format_time_nanos(Timestamp t);
// "2025-03-04T05:06:07.089Z", with a fraction only when non-zero (3, 6 or 9 digits).
std::string format_time_z(Timestamp t);
// "2025-03-04T05:06:07.089Z".
std::string format_time_millis(Timestamp t);
// "2025-03-04T05:06:07.123456Z".
std::string format_time_micros(Timestamp t);

// Any RFC 3339 date-time ("T", "t" or a space between date and time, any fraction, "Z", "z"
// or a numeric offset), converted to UTC. None when the text is not one.
std::optional<Timestamp> parse_time(std::string_view text);

}  // namespace wendro::db
