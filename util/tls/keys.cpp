#include "util/tls/keys.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace wendro::tls {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

std::string openssl_reason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

Ed25519Key::~Ed25519Key() { OPENSSL_cleanse(seed_.data(), seed_.size()); }

Result<Ed25519Key> Ed25519Key::from_seed(Bytes seed) {
  if (seed.size() != 32) return failf("an Ed25519 seed must be 32 bytes, not {}", seed.size());
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) return failf("invalid Ed25519 seed: {}", openssl_reason());
  Ed25519Key key;
  std::size_t length = key.public_.size();
  if (EVP_PKEY_get_raw_public_key(pkey.get(), key.public_.data(), &length) != 1 || length != 32) {
    return failf("invalid Ed25519 seed: {}", openssl_reason());
  }
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  return key;
}

Result<Ed25519Key> Ed25519Key::from_pkcs8_der(Bytes der) {
  const unsigned char* cursor = der.data();
  PkeyPtr pkey(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
  if (!pkey) return failf("not a PKCS#8 DER private key: {}", openssl_reason());
  if (cursor != der.data() + der.size()) return fail("not a PKCS#8 DER private key: trailing bytes");
  if (EVP_PKEY_get_base_id(pkey.get()) != EVP_PKEY_ED25519) return fail("the private key is not an Ed25519 key");
  std::array<std::uint8_t, 32> seed{};
  std::size_t length = seed.size();
  if (EVP_PKEY_get_raw_private_key(pkey.get(), seed.data(), &length) != 1 || length != 32) {
    return failf("unreadable Ed25519 private key: {}", openssl_reason());
  }
  auto key = from_seed(seed);
  OPENSSL_cleanse(seed.data(), seed.size());
  return key;
}

Result<Ed25519Key> Ed25519Key::from_private(Bytes seed_or_pkcs8) {
  if (seed_or_pkcs8.size() == 32) return from_seed(seed_or_pkcs8);
  return from_pkcs8_der(seed_or_pkcs8);
}

std::array<std::uint8_t, kSpkiSize> public_key_der(const RawKey& key) {
  std::array<std::uint8_t, kSpkiSize> der{};
  std::copy(kSpkiPrefix.begin(), kSpkiPrefix.end(), der.begin());
  std::copy(key.begin(), key.end(), der.begin() + kSpkiPrefix.size());
  return der;
}

std::array<std::uint8_t, kPkcs8Size> private_key_der(const Ed25519Key& key) {
  std::array<std::uint8_t, kPkcs8Size> der{};
  std::copy(kPkcs8Prefix.begin(), kPkcs8Prefix.end(), der.begin());
  std::copy(key.seed().begin(), key.seed().end(), der.begin() + kPkcs8Prefix.size());
  return der;
}

std::optional<RawKey> key_from_spki(Bytes der) {
  if (der.size() != kSpkiSize || !std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), der.begin())) {
    return std::nullopt;
  }
  RawKey key{};
  std::copy(der.begin() + kSpkiPrefix.size(), der.end(), key.begin());
  return key;
}

std::optional<RawKey> identity_from_certificates(std::span<const Bytes> certificates) {
  if (certificates.size() != 1) return std::nullopt;
  return key_from_spki(certificates.front());
}

std::optional<error> check_raw_key_chain(std::span<const Bytes> certificates) {
  if (certificates.size() > 1) return error::unknown_issuer;
  if (certificates.empty() || !key_from_spki(certificates.front())) return error::bad_certificate;
  return std::nullopt;
}

}  // namespace wendro::tls
