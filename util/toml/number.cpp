/*
 * Turns one complete number token into an integer or float node, or into an error message. The
 * words for infinity and NaN are matched first, then the prefixed bases, and the rest goes through
 * a decimal grammar check that also tells integers from floats. Decimal conversion starts only
 * after that check has accepted the whole token, so it can drop underscores without looking at
 * their placement again.
 */
#include "util/toml/number.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>
#include <limits>

#include "util/text/hex_digit.hpp"

namespace wendro::toml {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits with single underscores between digits, starting at `at`.
// Returns the offset past it, or `at` when there is no digit there.
std::size_t scan_digits(std::string_view s, std::size_t at) {
  std::size_t j = at;
  if (j >= s.size() || !is_digit(s[j])) return at;
  while (j < s.size()) {
    if (is_digit(s[j])) {
      ++j;
    } else if (s[j] == '_' && j + 1 < s.size() && is_digit(s[j + 1])) {
      // Takes the underscore together with the digit after it. For "1__2" or "1_" the scan stops
      // before the underscore, and the caller rejects the text left over.
      j += 2;
    } else {
      break;
    }
  }
  return j;
}

std::unexpected<std::string> fail_with(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

std::expected<Node, std::string> read_number(std::string_view tok) {
  if (tok.empty()) return fail_with("expected a number");
  // Reads tok[0], so it relies on the empty test above.
  const auto invalid = [&] {
    if (!is_digit(tok[0]) && tok[0] != '+' && tok[0] != '-' && tok[0] != '.')
      return fail_with(fmt::format("expected a value, found `{}`", tok));
    return fail_with(fmt::format("invalid number `{}`", tok));
  };
  if (tok == "inf" || tok == "+inf" || tok == "-inf")
    return Node(tok[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
  if (tok == "nan" || tok == "+nan" || tok == "-nan")
    return Node(tok[0] == '-' ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN());
  const bool negative = tok[0] == '-';
  const std::size_t start = (tok[0] == '+' || tok[0] == '-') ? 1 : 0;
  const std::string_view body = tok.substr(start);
  if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
    if (start != 0) return fail_with(fmt::format("a sign is not allowed before `{}`", body.substr(0, 2)));
    const int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
    const std::string_view digits = body.substr(2);
    if (digits.empty() || digits.front() == '_' || digits.back() == '_') return invalid();
    std::uint64_t v = 0;
    // Any start value but an underscore works here, since a leading underscore is already refused.
    char prev = '0';
    for (char c : digits) {
      if (c == '_') {
        if (prev == '_') return invalid();
      } else {
        const int d = text::hex_digit_value(c);
        if (d < 0 || d >= base) return invalid();
        // The limit is solved for v before multiplying, so v * base + d cannot wrap:
        // 0x7FFFFFFFFFFFFFFF passes, 0x8000000000000000 fails at its last digit.
        if (v > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / base)
          return fail_with(fmt::format("integer `{}` does not fit in 64 bits", tok));
        v = v * base + static_cast<std::uint64_t>(d);
      }
      prev = c;
    }
    return Node(static_cast<std::int64_t>(v));
  }
  const std::size_t int_end = scan_digits(body, 0);
  if (int_end == 0) return invalid();
  // Only the integer part counts here: "0" and "0.5" pass, "01" and "0_1" do not.
  if (body[0] == '0' && int_end > 1) return fail_with(fmt::format("leading zeros are not allowed in `{}`", tok));
  std::size_t j = int_end;
  bool is_float = false;
  if (j < body.size() && body[j] == '.') {
    const std::size_t f = scan_digits(body, j + 1);
    // No progress means no digit after the point, as in "1." or "1._5".
    if (f == j + 1) return invalid();
    j = f;
    is_float = true;
  }
  if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
    const std::size_t x = scan_digits(body, k);
    if (x == k) return invalid();
    j = x;
    is_float = true;
  }
  if (j != body.size()) return invalid();

  if (is_float) {
    // std::from_chars takes a leading minus but neither a plus nor underscores, so the text is
    // rebuilt from the unsigned body.
    std::string clean;
    if (negative) clean += '-';
    for (char c : body)
      if (c != '_') clean += c;
    double d = 0;
    auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), d);
    // This error covers both overflow and underflow and leaves d unchanged; strtod tells them
    // apart. "1e400" becomes infinity and is refused, "1e-400" becomes 0 and is kept.
    if (ec == std::errc::result_out_of_range) {
      d = std::strtod(clean.c_str(), nullptr);  // underflow gives 0 or a subnormal
      if (d == std::numeric_limits<double>::infinity() || d == -std::numeric_limits<double>::infinity())
        return fail_with(fmt::format("float `{}` is out of range", tok));
    } else if (ec != std::errc() || ptr != clean.data() + clean.size()) {
      return invalid();
    }
    return Node(d);
  }
  std::uint64_t v = 0;
  // The negative side reaches one further: 9223372036854775808 fits only with a minus sign.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  for (char c : body) {
    if (c == '_') continue;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (limit - d) / 10) return fail_with(fmt::format("integer `{}` does not fit in 64 bits", tok));
    v = v * 10 + d;
  }
  // Negating while unsigned avoids signed overflow for 2^63: 0 - 2^63 wraps to 2^63, which
  // converts to the smallest 64-bit integer.
  return Node(negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v));
}

}  // namespace wendro::toml
