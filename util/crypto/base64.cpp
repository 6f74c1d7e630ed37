/*
 * Wraps libsodium's base64 functions, with one encoder and one decoder shared by both alphabets
 * and the variant constant choosing between them.
 */
#include "util/crypto/base64.hpp"

#include <sodium.h>

namespace wendro::crypto {
namespace {

std::string encode(ByteView bytes, int variant) {
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
  out.resize(out.size() - 1);  // the encoder's terminating zero
  return out;
}

Result<Bytes> decode(std::string_view text, int variant) {
  // Room for every full group of four characters plus a partial one: 6 characters decode to 4
  // bytes and get 6. The true length is set afterwards. The null ignore list in the call below
  // means that even a line break is refused.
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  // A null end pointer makes the decoder refuse anything left unread.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr, variant) != 0)
    return fail("invalid base64 text");
  out.resize(len);
  return out;
}

}  // namespace

std::string base64_encode(ByteView bytes) { return encode(bytes, sodium_base64_VARIANT_ORIGINAL); }
Result<Bytes> base64_decode(std::string_view text) { return decode(text, sodium_base64_VARIANT_ORIGINAL); }
std::string base64url_encode(ByteView bytes) { return encode(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING); }
Result<Bytes> base64url_decode(std::string_view text) {
  return decode(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

}  // namespace wendro::crypto
