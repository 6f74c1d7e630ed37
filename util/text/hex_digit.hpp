#pragma once
// The value of one hexadecimal digit, shared by the readers of escapes, numbers and ids.

namespace wendro::text {

// 0-15 for a hex digit of either case, -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

}  // namespace wendro::text
