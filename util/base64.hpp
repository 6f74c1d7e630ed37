#pragma once
// Standard base64 with canonical "=" padding; the reader is strict.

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

}  // namespace wendro::base64
