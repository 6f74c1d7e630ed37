#pragma once
// Base64 in the two alphabets the trust code stores: the standard one with canonical "="
// padding (key files) and the URL-safe one without padding (watch tokens). Both readers are
// strict: no stray characters, no padding where none belongs, no set bits after the last byte.

#include <string>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::crypto {

std::string base64_encode(ByteView bytes);
Result<Bytes> base64_decode(std::string_view text);

std::string base64url_encode(ByteView bytes);
Result<Bytes> base64url_decode(std::string_view text);

}  // namespace wendro::crypto
