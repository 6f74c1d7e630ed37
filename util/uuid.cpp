#include "util/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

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

// The canonical hyphenated form, which nearly every UUID read is in: 36 characters, hyphens at
// 8, 13, 18 and 23, hex digits elsewhere. None for anything else, which the full reader then
// judges (and names the reason of).
std::optional<Uuid> parse_canonical(std::string_view t) {
  if (t.size() != 36 || t[8] != '-' || t[13] != '-' || t[18] != '-' || t[23] != '-') return std::nullopt;
  static constexpr std::uint8_t kPairStarts[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
  static constexpr auto kValue = [] {
    std::array<std::int8_t, 256> v{};
    for (int c = 0; c < 256; ++c) v[c] = static_cast<std::int8_t>(text::hex_digit_value(static_cast<char>(c)));
    return v;
  }();
  std::array<std::uint8_t, 16> bytes{};
  int bad = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    const int high = kValue[static_cast<unsigned char>(t[kPairStarts[i]])];
    const int low = kValue[static_cast<unsigned char>(t[kPairStarts[i] + 1])];
    bad |= high | low;  // negative when either is not a hex digit
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  if (bad < 0) return std::nullopt;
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
