#include "util/identity/node_identity.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/crypto/base64.hpp"
#include "util/crypto/ed25519.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/crypto/secure.hpp"
#include "util/text/unicode.hpp"

namespace wendro::identity {

std::string NodeIdentity::hex() const { return crypto::hex32(key); }

Result<IdentityKeyPair> IdentityKeyPair::from_seed(const crypto::Key32& seed) {
  auto pub = crypto::ed25519_public_from_seed(seed);
  if (!pub) return failf("invalid Ed25519 seed: {}", pub.error().message());
  IdentityKeyPair pair;
  pair.seed_ = seed;
  pair.public_ = *pub;
  return pair;
}

IdentityKeyPair::~IdentityKeyPair() { crypto::secure_zero(seed_); }

Result<IdentityKeyPair> generate_identity() {
  auto seed = crypto::random_array<32>();
  if (!seed) return std::unexpected(seed.error());
  auto pair = IdentityKeyPair::from_seed(*seed);
  crypto::secure_zero(*seed);
  return pair;
}

Result<IdentityKeyPair> parse_identity_key_text(std::string_view text) {
  auto bytes = crypto::base64_decode(text::trim_unicode_space(text));
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("identity key is not valid base64"));
  if (bytes->size() != 32) {
    crypto::secure_zero(*bytes);
    return fail("identity key must be 32 bytes");
  }
  crypto::Key32 seed{};
  std::copy(bytes->begin(), bytes->end(), seed.begin());
  crypto::secure_zero(*bytes);
  auto pair = IdentityKeyPair::from_seed(seed);
  crypto::secure_zero(seed);
  return pair;
}

std::string identity_key_file_text(const IdentityKeyPair& pair) { return crypto::base64_encode(pair.seed()) + "\n"; }

std::string public_key_hex(const IdentityKeyPair& pair) { return crypto::hex32(pair.public_key()); }

std::string identity_fingerprint(const crypto::Key32& key) {
  std::string hex = crypto::hex_encode(crypto::ByteView(key.data(), 8));
  return hex.substr(0, 4) + "-" + hex.substr(4, 4) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4);
}

std::string key_pair_fingerprint(const IdentityKeyPair& pair) { return identity_fingerprint(pair.public_key()); }

Result<NodeIdentity> parse_identity_hex(std::string_view text) {
  auto key = crypto::parse_hex32(text);
  if (!key) return std::unexpected(std::move(key.error()).context("identity must be 64 lowercase hex characters"));
  return NodeIdentity{*key};
}

crypto::Signature64 sign_with_identity(const IdentityKeyPair& pair, crypto::ByteView message) {
  auto sig = crypto::ed25519_sign(pair.seed(), message);
  // The seed was accepted when the pair was built, so signing cannot fail.
  if (!sig) std::abort();
  return *sig;
}

bool verify_identity_signature(const NodeIdentity& signer, crypto::ByteView message,
                               const crypto::Signature64& signature) {
  return crypto::ed25519_verify(signer.key, message, signature);
}

std::array<std::uint8_t, kSpkiDerSize> public_key_der(const crypto::Key32& key) {
  std::array<std::uint8_t, kSpkiDerSize> der{};
  std::copy(kSpkiPrefix.begin(), kSpkiPrefix.end(), der.begin());
  std::copy(key.begin(), key.end(), der.begin() + kSpkiPrefix.size());
  return der;
}

std::array<std::uint8_t, kPkcs8DerSize> private_key_der(const IdentityKeyPair& pair) {
  static constexpr std::uint8_t kPrefix[] = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                             0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  std::array<std::uint8_t, kPkcs8DerSize> der{};
  std::copy(std::begin(kPrefix), std::end(kPrefix), der.begin());
  std::copy(pair.seed().begin(), pair.seed().end(), der.begin() + sizeof kPrefix);
  return der;
}

std::optional<NodeIdentity> identity_from_spki_der(crypto::ByteView der) {
  if (der.size() != kSpkiDerSize || !std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), der.begin()))
    return std::nullopt;
  NodeIdentity id;
  std::copy(der.begin() + kSpkiPrefix.size(), der.end(), id.key.begin());
  return id;
}

std::optional<NodeIdentity> identity_from_certificates(std::span<const crypto::ByteView> certificates) {
  if (certificates.size() != 1) return std::nullopt;
  return identity_from_spki_der(certificates.front());
}

}  // namespace wendro::identity
