#include "util/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/text/hex_digit.hpp"
#include "util/text/unicode.hpp"

namespace wendro {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Reads hex digit pairs from `digits` (only hex digits, 32 of them) into bytes.
Uuid from_hex32(std::string_view digits) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = text::hex_digit_value(digits[2 * i]), low = text::hex_digit_value(digits[2 * i + 1]);
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return Uuid(bytes);
}

// Reads `body`, which is `text` with a brace pair or the URN prefix taken off and starts at
// `offset` in it; `wrapped` says whether such a wrapper was taken off, which leaves only the
// hyphenated form. Characters are judged first, so a reason points at the first character
// that belongs in no form; then the shape of the groups.
Result<Uuid> parse_body(std::string_view body, std::size_t offset, bool wrapped) {
  std::size_t hyphens = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '-') {
      ++hyphens;
    } else if (text::hex_digit_value(c) < 0) {
      std::size_t next = i;
      const std::size_t len = text::next_code_point(body, next) ? next - i : 0;
      return failf("invalid character: found `{}` at {}", body.substr(i, len), offset + i);
    }
  }
  if (hyphens == 0 && !wrapped) {
    if (body.size() != 32) return failf("invalid length: found {}", body.size());
    return from_hex32(body);
  }
  if (hyphens != 4) return failf("invalid group count: expected 5, found {}", hyphens + 1);
  char digits[32];
  std::size_t start = 0, filled = 0;
  for (std::size_t g = 0; g < 5; ++g) {
    const std::size_t end = g < 4 ? body.find('-', start) : body.size();
    const std::size_t len = end - start;
    if (len != kGroupLengths[g])
      return failf("invalid group length in group {}: expected {}, found {}", g, kGroupLengths[g], len);
    body.copy(digits + filled, len, start);
    filled += len;
    start = end + 1;
  }
  return from_hex32(std::string_view(digits, sizeof digits));
}

#if !defined(__SSE2__)
// Eight hex digits (one per byte of `w`, the first in the lowest byte) as four bytes, the
// first digit pair in the lowest; false when any byte is not a hex digit. Eight bytes at once:
// each byte's range checks leave their verdict in its high bit, and no sum carries into the
// next byte because all bytes are below 0x80 once that is checked.
inline bool hex8(std::uint64_t w, std::uint32_t& out) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  if (w & kHigh) return false;
  const std::uint64_t digit = (w + kOnes * (0x80 - '0')) & ~(w + kOnes * (0x7F - '9')) & kHigh;
  const std::uint64_t lower = w | kOnes * 0x20;  // 'A'..'F' as 'a'..'f'
  const std::uint64_t letter = (lower + kOnes * (0x80 - 'a')) & ~(lower + kOnes * (0x7F - 'f')) & kHigh;
  if ((digit | letter) != kHigh) return false;
  const std::uint64_t nibbles = (w & kOnes * 0x0F) + (letter >> 7) * 9;
  // Each 16-bit lane holds its pair's byte, then the lanes are packed into four bytes.
  std::uint64_t pairs = ((nibbles & 0x00FF00FF00FF00FFull) << 4) | ((nibbles >> 8) & 0x00FF00FF00FF00FFull);
  pairs = (pairs | (pairs >> 8)) & 0x0000FFFF0000FFFFull;
  pairs = pairs | (pairs >> 16);
  out = static_cast<std::uint32_t>(pairs);
  return true;
}

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline std::uint64_t load4(const char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
#endif

#if defined(__SSE2__)
// Sixteen hex digits as eight bytes (the first digit pair first) into `out`; false when any
// byte is not a hex digit. As signed bytes, those >= 0x80 are negative and fail both ranges.
inline bool hex16(__m128i v, std::uint8_t* out) {
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));  // 'A'..'F' as 'a'..'f'
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  const __m128i nibbles =
      _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Each 16-bit lane: its first digit (low byte) times 16 plus its second.
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4),
                                     _mm_srli_epi16(nibbles, 8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(pairs, pairs));
  return true;
}
#endif

// The canonical hyphenated form, which nearly every UUID read is in: 36 characters, hyphens at
// 8, 13, 18 and 23, hex digits elsewhere. None for anything else, which the full reader then
// judges (and names the reason of).
std::optional<Uuid> parse_canonical(std::string_view t) {
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  const char* p = t.data();
  std::array<std::uint8_t, 16> bytes{};
#if defined(__SSE2__)
  // The 32 digits gathered without their hyphens, then read sixteen at a time.
  char digits[32];
  std::memcpy(digits, p, 8);
  std::memcpy(digits + 8, p + 9, 4);
  std::memcpy(digits + 12, p + 14, 4);
  std::memcpy(digits + 16, p + 19, 4);
  std::memcpy(digits + 20, p + 24, 12);
  if (!hex16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits)), bytes.data()) ||
      !hex16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + 16)), bytes.data() + 8))
    return std::nullopt;
#else
  // The digits as four runs of eight: 0-7, 9-12 with 14-17, 19-22 with 24-27, 28-35.
  std::uint32_t parts[4];
  if (!hex8(load8(p), parts[0]) || !hex8(load4(p + 9) | load4(p + 14) << 32, parts[1]) ||
      !hex8(load4(p + 19) | load4(p + 24) << 32, parts[2]) || !hex8(load8(p + 28), parts[3]))
    return std::nullopt;
  std::memcpy(bytes.data(), parts, 16);  // little-endian: each part's first pair first
#endif
  return Uuid(bytes);
}

}  // namespace

Uuid Uuid::v4() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the OS random source every identifier would be guessable; stop rather
      // than hand one out.
      std::fprintf(stderr, "fatal: getrandom failed: %s\n", std::strerror(errno));
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

Result<Uuid> Uuid::parse(std::string_view text) {
  if (auto canonical = parse_canonical(text)) return *canonical;
  Result<Uuid> r = text.size() == 38 && text.front() == '{' && text.back() == '}'
                       ? parse_body(text.substr(1, 36), 1, true)
                   : text.size() == 45 && text.starts_with(kUrnPrefix)
                       ? parse_body(text.substr(kUrnPrefix.size()), kUrnPrefix.size(), true)
                       : parse_body(text, 0, false);
  // A text that reads is all ASCII; only a refused one needs the (rarer) UTF-8 verdict,
  // which outranks every other reason.
  if (!r && !text::is_valid_utf8(text)) return fail("non-UTF8 input");
  return r;
}

Result<Uuid> Uuid::from_bytes(std::string_view bytes) {
  if (bytes.size() != 16) return failf("invalid length: expected 16 bytes, found {}", bytes.size());
  std::array<std::uint8_t, 16> out{};
  std::memcpy(out.data(), bytes.data(), 16);
  return Uuid(out);
}

bool Uuid::is_nil() const {
  for (const auto b : bytes_)
    if (b != 0) return false;
  return true;
}

char* Uuid::format(char* out) const {
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHexDigits[bytes_[i] >> 4];
    *out++ = kHexDigits[bytes_[i] & 0x0F];
  }
  return out;
}

void Uuid::append_to(std::string& out) const {
  char buf[kTextSize];
  format(buf);
  out.append(buf, sizeof buf);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_to(out);
  return out;
}

}  // namespace wendro

std::size_t std::hash<wendro::Uuid>::operator()(const wendro::Uuid& u) const noexcept {
  std::uint64_t hi, lo;
  std::memcpy(&hi, u.bytes().data(), 8);
  std::memcpy(&lo, u.bytes().data() + 8, 8);
  // v4 identifiers are random already; the multiply spreads the structured ones too.
  return static_cast<std::size_t>((hi ^ (lo * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull ^ lo);
}
