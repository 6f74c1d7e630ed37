#pragma once
// Base64 in two alphabets: the standard one with canonical "=" padding, and the URL-safe one
// ("-" and "_") without padding. Both readers are strict.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace wendro::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// Strict: the standard alphabet only, canonical padding, zero unused bits. Error texts:
// "Invalid symbol <byte>, offset <index>.", "Invalid input length: <n>", "Invalid padding",
// "Invalid last symbol <byte>, offset <index>.". The empty text gives no bytes.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

// The URL-safe alphabet, never padded.
std::string encode_url(std::span<const std::uint8_t> bytes);
// Strict like `decode`, with the same texts; "=" is an invalid symbol here.
Result<std::vector<std::uint8_t>> decode_url(std::string_view text);

}  // namespace wendro::base64
