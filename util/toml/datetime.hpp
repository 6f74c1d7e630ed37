#pragma once
// Date-time texts of TOML: reading one of the four forms and writing one back.

#include <optional>
#include <string>
#include <string_view>

#include "util/toml/document.hpp"

namespace wendro::toml {

struct ParsedDateTime {
  Kind kind;
  DateTime fields;
};

// Reads a whole text as an offset date-time, local date-time, local date or local time
// (TOML 1.0: seconds required; "T", "t" or a space between date and time; "Z", "z" or
// a numeric offset). Checks the calendar (days per month, leap years) and the clock ranges.
std::optional<ParsedDateTime> parse_datetime(std::string_view text);

// The TOML text of a date-time: "T" between date and time, the fraction with the digits it was
// written with (or the fewest of 3, 6 or 9 that hold it when none are recorded), "Z" for a zero offset.
std::string format_datetime(Kind kind, const DateTime& dt);

}  // namespace wendro::toml
