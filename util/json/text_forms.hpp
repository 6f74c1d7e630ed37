#pragma once
// Debug texts of scalar values. One formatter serves both the debug forms of records and the
// "found" texts of reading errors ("floating point `1e16`", "string \"a\\nb\"").

#include <string>
#include <string_view>

namespace wendro::json {

// Shortest round-trip text, ".0" kept on integral values, exponent notation from 1e16 up and
// below 1e-4 ("1e16", "2.5e-5"); "NaN", "inf", "-inf".
std::string debug_float(double f);
void append_debug_float(std::string& out, double f);
std::string debug_float32(float f);
// The text in double quotes with the debug escapes (\" \\ \n \r \t \0, other control,
// non-printable characters and combining marks as \u{hex}).
std::string debug_string(std::string_view s);
void append_debug_string(std::string& out, std::string_view s);

}  // namespace wendro::json
