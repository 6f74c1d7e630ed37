#pragma once
// The time texts stored in table columns. The plain RFC 3339 form is Timestamp's own; the
// other columns keep the fixed-precision or "+00:00" forms their rows were first written in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

inline Timestamp utc_now() { return Timestamp::now(); }
inline std::int64_t utc_now_ms() { return utc_now().unix_ms(); }

// "2025-03-04T05:06:07+00:00", with a fraction only when non-zero (3, 6 or 9 digits).
std::string format_time_offset(Timestamp t);
// The same of a time that may be absent; none stays none.
std::optional<std::string> format_optional_time_offset(const std::optional<Timestamp>& t);
// "2025-03-04T05:06:07.089000000Z": nine fractional digits, so text order is time order.
std::string format_time_nanos(Timestamp t);
// "2025-03-04T05:06:07.089Z", with a fraction only when non-zero (3, 6 or 9 digits).
inline std::string format_time_z(Timestamp t) { return t.to_rfc3339(); }
// "2025-03-04T05:06:07.089Z".
std::string format_time_millis(Timestamp t);
// "2025-03-04T05:06:07.123456Z".
std::string format_time_micros(Timestamp t);

// Any RFC 3339 date-time, converted to UTC; a leap second reads as the last instant of the
// second before it, so every stored form stays within one second's fraction. None when the
// text is not one.
std::optional<Timestamp> parse_time(std::string_view text);
// A stored time that must be one; another text is the error "input contains invalid
// characters" under `context`.
Result<Timestamp> stored_time(std::string_view text, std::string_view context);

}  // namespace wendro::db
