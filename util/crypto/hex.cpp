/*
 * Converts between bytes and lowercase hex, with one digit test behind both validation and
 * decoding, so that the two accept the same characters.
 */
#include "util/crypto/hex.hpp"

namespace wendro::crypto {
namespace {
constexpr char kDigits[] = "0123456789abcdef";
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

std::string hex_encode(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0x2A gives '2' (0x2A >> 4 = 2), then 'a' (0x2A & 15 = 10).
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::string hex32(const Key32& bytes) { return hex_encode(bytes); }

bool is_lower_hex(std::string_view text) {
  // An empty text passes; a caller that needs a length checks it separately, as is_lower_hex_of
  // does.
  for (char c : text)
    if (nibble(c) < 0) return false;
  return true;
}

std::optional<Bytes> hex_decode_lower(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Both halves are known to be 0 to 15 here: '2' and 'a' give 2 << 4 | 10 = 42.
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

Result<Key32> parse_hex32(std::string_view text) {
  if (!is_lower_hex_of(text, 64)) return fail("expected 64 lowercase hex characters");
  auto bytes = hex_decode_lower(text);
  if (!bytes) return fail("invalid hex");
  if (bytes->size() != 32) return fail("expected 32 bytes");
  Key32 key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

}  // namespace wendro::crypto
