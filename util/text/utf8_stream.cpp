#include "util/text/utf8_stream.hpp"

#include <cstdint>

#include "util/text/unicode.hpp"

namespace wendro::text {
namespace {

// The length a lead byte announces, 0 for a byte that cannot start a character.
std::size_t sequence_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `tail` (shorter than its announced length) can still become a valid character.
bool valid_prefix(std::string_view tail) {
  auto lead = static_cast<std::uint8_t>(tail[0]);
  for (std::size_t i = 1; i < tail.size(); ++i) {
    auto b = static_cast<std::uint8_t>(tail[i]);
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (lead == 0xE0) lo = 0xA0;
      else if (lead == 0xED) hi = 0x9F;
      else if (lead == 0xF0) lo = 0x90;
      else if (lead == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) return false;
  }
  return true;
}

// Where an incomplete character at the end of `s` begins (s.size() when there is none).
std::size_t incomplete_tail(std::string_view s) {
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    std::size_t at = s.size() - back;
    auto b = static_cast<std::uint8_t>(s[at]);
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = sequence_length(b);
    if (need > back && valid_prefix(s.substr(at))) return at;
    return s.size();
  }
  return s.size();
}

}  // namespace

std::string decode_utf8_chunk(std::string& carry, std::string_view bytes) {
  carry.append(bytes);
  std::size_t cut = incomplete_tail(carry);
  std::string text = lossy_utf8(std::string_view(carry).substr(0, cut));
  carry.erase(0, cut);
  return text;
}

std::string flush_utf8_carry(std::string& carry) {
  std::string text = lossy_utf8(carry);
  carry.clear();
  return text;
}

}  // namespace wendro::text
