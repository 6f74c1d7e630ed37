// Debug texts of floats and strings.

#include "util/json/text_forms.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "util/json/float_text.hpp"
#include "util/text/unicode.hpp"

namespace wendro::json {
namespace {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

// Ascending and non-overlapping, with both ends of a range included: needs_escape runs a binary
// search over it.
constexpr CodePointRange kEscapedRanges[] = {
#include "util/json/unicode_escape_table.inc"
};

// Not printable, or a mark that extends the character before it.
bool needs_escape(std::uint32_t cp) {
  // Finds the first range that starts after cp, so only the range before it can hold cp; a result
  // at the beginning means cp lies below the whole table.
  const auto* it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), cp,
                                    [](std::uint32_t c, const CodePointRange& r) { return c < r.first; });
  return it != std::begin(kEscapedRanges) && cp <= std::prev(it)->last;
}

// A template so that a float is shortened at its own precision: 1.1f gives "1.1", not the longer
// digits of the widened double.
template <class F>
void append_debug(std::string& out, F f) {
  if (std::isnan(f)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(f)) {
    out.append(f < 0 ? "-inf" : "inf");
    return;
  }
  const detail::ShortestDecimal d = detail::shortest_decimal(f);
  const bool zero = d.count == 1 && d.digits[0] == '0';
  // Plain notation covers exponents -4 to 15: 0.0001 stays plain, while 2.5e-5 and 1e16 take an
  // exponent without a plus sign. The JSON writer's limits differ, so the two are not
  // interchangeable.
  if (!zero && (d.exponent >= 16 || d.exponent < -4))
    detail::append_exponent(out, d, /*plus=*/false);
  else
    detail::append_plain(out, d);
}


}  // namespace

void append_debug_float(std::string& out, double f) { append_debug(out, f); }

std::string debug_float(double f) {
  std::string out;
  append_debug(out, f);
  return out;
}

std::string debug_float32(float f) {
  std::string out;
  append_debug(out, f);
  return out;
}

void append_debug_string(std::string& out, std::string_view s) {
  out.push_back('"');
  // next_code_point moves pos forward, hence no increment here.
  for (std::size_t pos = 0; pos < s.size();) {
    // A malformed sequence reads as U+FFFD and consumes one byte.
    const std::uint32_t cp = text::next_code_point(s, pos).value_or(0xFFFD);
    switch (cp) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\0': out.append("\\0"); continue;
      default: break;
    }
    // Printable ASCII skips the table search.
    if ((cp >= 0x20 && cp < 0x7F) || !needs_escape(cp)) {
      text::append_utf8(out, cp);
      continue;
    }
    char hex[8];
    const char* hex_end = std::to_chars(hex, hex + sizeof hex, cp, 16).ptr;
    out.append("\\u{");
    out.append(hex, static_cast<std::size_t>(hex_end - hex));
    out.push_back('}');
  }
  out.push_back('"');
}

std::string debug_string(std::string_view s) {
  std::string out;
  append_debug_string(out, s);
  return out;
}

}  // namespace wendro::json
