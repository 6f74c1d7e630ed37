#include "util/text/search_fold.hpp"

#include <cstdint>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <optional>

#include "util/text/unicode.hpp"

namespace wendro::text {

namespace {

// The replacements, as slices of one constant text.
constexpr std::string_view kReplacements = "aebcdghijjklnoerssstthwyzuoiea";
constexpr std::string_view piece(std::size_t at, std::size_t size) { return kReplacements.substr(at, size); }

std::string_view latin_replacement(char32_t c) {
  switch (c) {
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE4: case 0xE5:
    case 0x101: case 0x103: case 0x105: case 0x1CE:
      return piece(0, 1);  // a
    case 0xE6: return piece(0, 2);    // ae
    case 0x153: return piece(13, 2);  // oe
    case 0xDF: return piece(16, 2);   // ss
    case 0xE7: case 0x107: case 0x109: case 0x10B: case 0x10D:
      return piece(3, 1);  // c
    case 0xF0: case 0x10F: case 0x111:
      return piece(4, 1);  // d
    case 0xE8: case 0xE9: case 0xEA: case 0xEB:
    case 0x113: case 0x115: case 0x117: case 0x119: case 0x11B:
      return piece(1, 1);  // e
    case 0x11D: case 0x11F: case 0x121: case 0x123:
      return piece(5, 1);  // g
    case 0x125: case 0x127:
      return piece(6, 1);  // h
    case 0xEC: case 0xED: case 0xEE: case 0xEF:
    case 0x129: case 0x12B: case 0x12D: case 0x12F: case 0x131: case 0x1D0:
      return piece(7, 1);  // i
    case 0x133: return piece(7, 2);  // ij
    case 0x135: return piece(8, 1);  // j
    case 0x137: case 0x138:
      return piece(10, 1);  // k
    case 0x13A: case 0x13C: case 0x13E: case 0x140: case 0x142:
      return piece(11, 1);  // l
    case 0xF1: case 0x144: case 0x146: case 0x148: case 0x149: case 0x14B:
      return piece(12, 1);  // n
    case 0xF2: case 0xF3: case 0xF4: case 0xF5: case 0xF6: case 0xF8:
    case 0x14D: case 0x14F: case 0x151: case 0x1A1: case 0x1D2:
      return piece(13, 1);  // o
    case 0x155: case 0x157: case 0x159:
      return piece(15, 1);  // r
    case 0x15B: case 0x15D: case 0x15F: case 0x161: case 0x17F: case 0x219:
      return piece(16, 1);  // s
    case 0x163: case 0x165: case 0x167: case 0x21B:
      return piece(19, 1);  // t
    case 0xFE: return piece(20, 2);  // th
    case 0xF9: case 0xFA: case 0xFB: case 0xFC:
    case 0x169: case 0x16B: case 0x16D: case 0x16F: case 0x171: case 0x173: case 0x1B0: case 0x1D4:
      return piece(25, 1);  // u
    case 0x175: return piece(22, 1);  // w
    case 0xFD: case 0xFF: case 0x177:
      return piece(23, 1);  // y
    case 0x17A: case 0x17C: case 0x17E:
      return piece(24, 1);  // z
    case 0x180: return piece(2, 1);  // b
    default: return {};
  }
}

void append_folded(char32_t c, std::string& out) {
  if (c >= 0x300 && c <= 0x36F) return;
  if (auto replacement = latin_replacement(c); !replacement.empty()) {
    out.append(replacement);
    return;
  }
  append_utf8(out, c);
}

}  // namespace

bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void fold_char(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
    return;
  }
  UChar source[2];
  int32_t length = 0;
  U16_APPEND_UNSAFE(source, length, static_cast<UChar32>(c));
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lowered = u_strToLower(lower, 8, source, length, "", &status);
  if (U_FAILURE(status) || lowered > 8) {
    append_folded(c, out);
    return;
  }
  for (int32_t i = 0; i < lowered;) {
    UChar32 cp = 0;
    U16_NEXT(lower, i, lowered, cp);
    append_folded(static_cast<char32_t>(cp), out);
  }
}

namespace {

// The folded forms of the Latin blocks, computed once: most text folds without a call to ICU.
constexpr char32_t kLatinEnd = 0x250;
const std::array<std::string, kLatinEnd>& latin_folds() {
  static const std::array<std::string, kLatinEnd> table = [] {
    std::array<std::string, kLatinEnd> t;
    for (char32_t c = 0; c < kLatinEnd; ++c) fold_char(c, t[c]);
    return t;
  }();
  return table;
}

}  // namespace

namespace {

constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Eight ASCII bytes with their capitals lowered, all at once: a byte gets 0x20 added when it is
// at least 'A' and at most 'Z'.
std::uint64_t lower_ascii_word(std::uint64_t x) {
  const std::uint64_t at_least_a = x + 0x3f3f3f3f3f3f3f3fULL;   // sets 0x80 where byte >= 0x41
  const std::uint64_t above_z = x + 0x2525252525252525ULL;      // sets 0x80 where byte >= 0x5b
  return x | (((at_least_a ^ above_z) & kHighBits) >> 2);
}

bool has_zero_byte(std::uint64_t x) { return ((x - kOnes) & ~x & kHighBits) != 0; }

// The Latin folds again, as short byte runs: appending one costs no string of its own.
struct ShortFold {
  std::uint8_t size = 0;
  char bytes[7] = {};
};
const std::array<ShortFold, kLatinEnd>& short_latin_folds() {
  static const std::array<ShortFold, kLatinEnd> table = [] {
    std::array<ShortFold, kLatinEnd> t{};
    const auto& latin = latin_folds();
    for (char32_t c = 0; c < kLatinEnd; ++c) {
      if (latin[c].size() > sizeof t[c].bytes) continue;  // none is; fold_char takes it then
      t[c].size = static_cast<std::uint8_t>(latin[c].size());
      std::memcpy(t[c].bytes, latin[c].data(), latin[c].size());
    }
    return t;
  }();
  return table;
}

// The fold of `s`, stopping with false at the first NUL byte (when `refuse_nul`) or invalid
// sequence (when `refuse_invalid`); invalid sequences otherwise fold as U+FFFD.
bool fold_into(std::string_view s, std::string& out, bool refuse_invalid, bool refuse_nul) {
  const auto& latin = short_latin_folds();
  out.clear();
  out.reserve(s.size());
  const char* const data = s.data();
  std::size_t pos = 0;
  while (pos < s.size()) {
    // Runs of ASCII, eight bytes at a time, then byte by byte.
    std::size_t run = pos;
    while (run + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, data + run, 8);
      if ((word & kHighBits) != 0 || (refuse_nul && has_zero_byte(word))) break;
      word = lower_ascii_word(word);
      out.append(reinterpret_cast<const char*>(&word), 8);
      run += 8;
    }
    while (run < s.size() && static_cast<unsigned char>(data[run]) < 0x80) {
      const char c = data[run];
      if (refuse_nul && c == '\0') return false;
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
      ++run;
    }
    pos = run;
    if (pos >= s.size()) break;
    // Two-byte sequences (the Latin letters with accents among them) decoded here.
    const auto b0 = static_cast<unsigned char>(data[pos]);
    if (b0 >= 0xC2 && b0 <= 0xDF && pos + 1 < s.size() && (static_cast<unsigned char>(data[pos + 1]) & 0xC0) == 0x80) {
      const char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | (static_cast<unsigned char>(data[pos + 1]) & 0x3F);
      pos += 2;
      if (cp < kLatinEnd && latin[cp].size > 0) out.append(latin[cp].bytes, latin[cp].size);
      else fold_char(cp, out);
      continue;
    }
    const auto c = next_code_point(s, pos);
    if (!c && refuse_invalid) return false;
    const char32_t cp = c.value_or(U'\uFFFD');
    if (cp < kLatinEnd && latin[cp].size > 0) out.append(latin[cp].bytes, latin[cp].size);
    else fold_char(cp, out);
  }
  return true;
}

}  // namespace

std::string fold_text(std::string_view s) {
  std::string out;
  fold_into(s, out, false, false);
  return out;
}

std::optional<std::string> fold_valid_text(std::string_view s) {
  std::string out;
  if (!fold_into(s, out, true, true)) return std::nullopt;
  return out;
}

std::vector<std::pair<std::size_t, std::size_t>> word_spans(std::string_view s) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  std::optional<std::size_t> start;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t at = pos;
    auto cp = next_code_point(s, pos);
    const bool word = cp && is_alphanumeric(*cp);
    if (word && !start) start = at;
    if (!word && start) {
      out.emplace_back(*start, at);
      start.reset();
    }
  }
  if (start) out.emplace_back(*start, s.size());
  return out;
}

}  // namespace wendro::text
