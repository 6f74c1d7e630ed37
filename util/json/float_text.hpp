#pragma once
// Shortest round-trip digits of a float, and the two layouts built from them: plain decimal
// notation with a fractional part kept, and exponent notation. Shared by the JSON writer and
// the debug texts, which differ only in where they switch layouts and how they write the
// exponent.

#include <charconv>
#include <cstdint>
#include <string>

namespace wendro::json::detail {

// value = (-1)^negative * d1.d2d3... * 10^exponent, digits without trailing zeros
// (a zero is the single digit 0 with exponent 0).
struct ShortestDecimal {
  char digits[20];
  int count = 0;
  int exponent = 0;
  bool negative = false;
};

template <class F>
ShortestDecimal shortest_decimal(F f) {
  // Scientific form of the shortest round-trip text: "-1.2345e+06", "5e-324".
  char buf[40];
  const char* end = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific).ptr;
  ShortestDecimal d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') d.digits[d.count++] = *p;
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // the exponent's sign is always written
  for (; p < end; ++p) d.exponent = d.exponent * 10 + (*p - '0');
  if (negative_exponent) d.exponent = -d.exponent;
  return d;
}

// "1234.5", "0.00012", "100.0": every digit written out, ".0" on integral values.
inline void append_plain(std::string& out, const ShortestDecimal& d) {
  if (d.negative) out.push_back('-');
  if (d.exponent < 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
    return;
  }
  const int integer_digits = d.exponent + 1;
  if (d.count <= integer_digits) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(integer_digits - d.count), '0');
    out.append(".0");
  } else {
    out.append(d.digits, static_cast<std::size_t>(integer_digits));
    out.push_back('.');
    out.append(d.digits + integer_digits, static_cast<std::size_t>(d.count - integer_digits));
  }
}

// "1.5e-7" or "1.5e+16" (with `plus`), "1e16" (without): the first digit, the others after
// a point only when there are any.
inline void append_exponent(std::string& out, const ShortestDecimal& d, bool plus) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out.push_back('e');
  if (d.exponent < 0)
    out.push_back('-');
  else if (plus)
    out.push_back('+');
  char buf[8];
  const char* end = std::to_chars(buf, buf + sizeof buf, d.exponent < 0 ? -d.exponent : d.exponent).ptr;
  out.append(buf, static_cast<std::size_t>(end - buf));
}

}  // namespace wendro::json::detail
