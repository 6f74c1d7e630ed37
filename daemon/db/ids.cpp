#include "daemon/db/ids.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace wendro::db {

namespace {
constexpr char kHex[] = "0123456789abcdef";

std::string hyphenated(const std::array<std::uint8_t, 16>& b) {
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[static_cast<std::size_t>(i)] >> 4];
    out += kHex[b[static_cast<std::size_t>(i)] & 15];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string random_uuid_text() {
  std::array<std::uint8_t, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) throw std::runtime_error("random source failed");
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return hyphenated(b);
}

std::string canonical_uuid(std::string_view t) {
  if (t.starts_with("urn:uuid:")) t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
  std::array<std::uint8_t, 16> b{};
  std::size_t n = 0;
  bool hyphens = t.size() == 36;
  if (!hyphens && t.size() != 32) return {};
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (hyphens && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (t[i] != '-') return {};
      continue;
    }
    int hi = hex_value(t[i]);
    if (hi < 0 || i + 1 >= t.size()) return {};
    int lo = hex_value(t[++i]);
    if (lo < 0) return {};
    b[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  if (n != 16) return {};
  return hyphenated(b);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  for (unsigned char c : digest) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace wendro::db
