/*
 * Converts Ed25519 keys between their raw 32 bytes and DER. Writing either form, and reading a
 * public key, treat the encoding as a constant prefix followed by the key, so no parser takes
 * part. Reading a private key goes through OpenSSL instead, since other valid encodings differ in
 * length and layout.
 */
#include "util/crypto/ed25519_der.hpp"

#include <algorithm>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "util/crypto/openssl_error.hpp"
#include "util/crypto/openssl_library.hpp"
#include "util/crypto/openssl_ptr.hpp"
#include "util/crypto/secure.hpp"

namespace wendro::crypto {
namespace {

using detail::Pkey;

template <std::size_t N, std::size_t P>
std::array<std::uint8_t, N> prefixed(const std::array<std::uint8_t, P>& prefix, const Key32& key) {
  // Ties the sizes together at compile time (12 + 32 = 44 public, 16 + 32 = 48 private), so the
  // two copies fill the array exactly.
  static_assert(N == P + 32);
  std::array<std::uint8_t, N> der{};
  std::copy(prefix.begin(), prefix.end(), der.begin());
  std::copy(key.begin(), key.end(), der.begin() + P);
  return der;
}

}  // namespace

std::array<std::uint8_t, kEd25519SpkiSize> ed25519_spki_der(const Key32& public_key) {
  return prefixed<kEd25519SpkiSize>(kEd25519SpkiPrefix, public_key);
}

std::array<std::uint8_t, kEd25519Pkcs8Size> ed25519_pkcs8_der(const Key32& seed) {
  return prefixed<kEd25519Pkcs8Size>(kEd25519Pkcs8Prefix, seed);
}

std::optional<Key32> ed25519_key_from_spki(ByteView der) {
  // The size is tested first: it keeps the prefix comparison inside `der` and leaves exactly 32
  // bytes to copy.
  if (der.size() != kEd25519SpkiSize || !std::equal(kEd25519SpkiPrefix.begin(), kEd25519SpkiPrefix.end(), der.begin()))
    return std::nullopt;
  Key32 key{};
  std::copy(der.begin() + kEd25519SpkiPrefix.size(), der.end(), key.begin());
  return key;
}

std::optional<Key32> ed25519_key_from_certificates(std::span<const ByteView> certificates) {
  if (certificates.size() != 1) return std::nullopt;
  return ed25519_key_from_spki(certificates.front());
}

Result<Key32> ed25519_seed_from_pkcs8(ByteView der) {
  const unsigned char* cursor = der.data();
  Pkey pkey(openssl().d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
  if (!pkey) return failf("not a PKCS#8 DER private key: {}", take_openssl_error("unknown reason"));
  // The decoder stops where the outer structure ends and moves `cursor` there, so leftover bytes
  // show only in this comparison.
  if (cursor != der.data() + der.size()) return fail("not a PKCS#8 DER private key: trailing bytes");
  if (openssl().EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519) return fail("the private key is not an Ed25519 key");
  Key32 seed{};
  // Holds the buffer's capacity going in and the number of bytes written coming out.
  std::size_t length = seed.size();
  if (openssl().EVP_PKEY_get_raw_private_key(pkey.get(), seed.data(), &length) != 1 || length != seed.size()) {
    secure_zero(seed);
    return failf("unreadable Ed25519 private key: {}", take_openssl_error("unknown reason"));
  }
  return seed;
}

}  // namespace wendro::crypto
