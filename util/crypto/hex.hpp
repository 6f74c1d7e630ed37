#pragma once
// Lowercase hexadecimal forms. Every 32-byte value on the wire or in logs (identities, nonces,
// proofs) is 64 lowercase hex characters; upper case is refused on reading.

#include <optional>
#include <string>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::crypto {

std::string hex_encode(ByteView bytes);
inline constexpr auto& hex_lower = hex_encode;
std::string hex32(const Key32& bytes);
// True when every byte is 0-9 or a-f.
bool is_lower_hex(std::string_view text);
// Exactly `n` characters of 0-9 and a-f.
inline bool is_lower_hex_of(std::string_view text, std::size_t n) { return text.size() == n && is_lower_hex(text); }
// Pairs of lowercase hex digits to bytes; none for an odd length or any other character.
std::optional<Bytes> hex_decode_lower(std::string_view text);

// 64 lowercase hex characters to 32 bytes ("expected 64 lowercase hex characters").
Result<Key32> parse_hex32(std::string_view text);

}  // namespace wendro::crypto
