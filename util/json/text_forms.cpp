// Debug texts of floats and strings.

#include "util/json/text_forms.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "util/json/float_text.hpp"
#include "util/json/utf8.hpp"

namespace wendro::json {
namespace {

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

constexpr CodePointRange kEscapedRanges[] = {
#include "util/json/unicode_escape_table.inc"
};

// Not printable, or a mark that extends the character before it.
bool needs_escape(std::uint32_t cp) {
  const auto* it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), cp,
                                    [](std::uint32_t c, const CodePointRange& r) { return c < r.first; });
  return it != std::begin(kEscapedRanges) && cp <= std::prev(it)->last;
}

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
  if (!zero && (d.exponent >= 16 || d.exponent < -4))
    detail::append_exponent(out, d, /*plus=*/false);
  else
    detail::append_plain(out, d);
}

// Decodes the UTF-8 sequence at p (p < end), advancing p. A malformed sequence reads as
// U+FFFD and consumes one byte.
std::uint32_t decode_utf8(const char*& p, const char* end) {
  const auto lead = static_cast<unsigned char>(*p);
  if (lead < 0x80) {
    ++p;
    return lead;
  }
  int length = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++p;
    return 0xFFFD;
  }
  if (end - p < length) {
    ++p;
    return 0xFFFD;
  }
  for (int i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if ((c & 0xC0) != 0x80) {
      ++p;
      return 0xFFFD;
    }
    cp = cp << 6 | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++p;
    return 0xFFFD;
  }
  p += length;
  return cp;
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
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    const std::uint32_t cp = decode_utf8(p, end);
    switch (cp) {
      case '"': out.append("\\\""); continue;
      case '\\': out.append("\\\\"); continue;
      case '\n': out.append("\\n"); continue;
      case '\r': out.append("\\r"); continue;
      case '\t': out.append("\\t"); continue;
      case '\0': out.append("\\0"); continue;
      default: break;
    }
    if ((cp >= 0x20 && cp < 0x7F) || !needs_escape(cp)) {
      detail::append_utf8(out, cp);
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
