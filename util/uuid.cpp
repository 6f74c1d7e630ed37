#include "util/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wendro {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kGroupLengths[5] = {8, 4, 4, 4, 12};
constexpr std::string_view kUrnPrefix = "urn:uuid:";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the UTF-8 sequence starting at text[i], or 0 when it is malformed.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t len;
  std::uint32_t cp;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Reads hex digit pairs from `digits` (only hex digits, 32 of them) into bytes.
Uuid from_hex32(std::string_view digits) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 16; ++i)
    bytes[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) << 4 | hex_value(digits[2 * i + 1]));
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
    } else if (hex_value(c) < 0) {
      const std::size_t len = utf8_sequence_length(body, i);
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
  Result<Uuid> r = text.size() == 38 && text.front() == '{' && text.back() == '}'
                       ? parse_body(text.substr(1, 36), 1, true)
                   : text.size() == 45 && text.starts_with(kUrnPrefix)
                       ? parse_body(text.substr(kUrnPrefix.size()), kUrnPrefix.size(), true)
                       : parse_body(text, 0, false);
  // A text that reads is all ASCII; only a refused one needs the (rarer) UTF-8 verdict,
  // which outranks every other reason.
  if (!r && !is_utf8(text)) return fail("non-UTF8 input");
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

void Uuid::append_to(std::string& out) const {
  char buf[36];
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) buf[pos++] = '-';
    buf[pos++] = kHexDigits[bytes_[i] >> 4];
    buf[pos++] = kHexDigits[bytes_[i] & 0x0F];
  }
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
