/*
 * Builds Ed25519 key pairs from raw seeds, PKCS#8 DER, base64 text or random bytes, and signs and
 * verifies with them. Each of these inputs is reduced to a 32-byte seed and handed to from_seed,
 * which derives the public half. The functions on the way wipe their own seed copies once the pair
 * holds one. Peers are handled through NodeIdentity alone, which carries just a public key.
 */
#include "util/identity/node_identity.hpp"

#include <algorithm>
#include <cstdlib>

#include "util/base64.hpp"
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
  // The class declares copy operations and no move, so the result receives a copy and the local's
  // destructor wipes the seed left here.
  return pair;
}

Result<IdentityKeyPair> IdentityKeyPair::from_private(crypto::ByteView seed_or_pkcs8) {
  crypto::Key32 seed{};
  // Length alone picks the format: a PKCS#8 wrapper around a 32-byte seed is longer than 32 bytes,
  // so the two cannot be confused.
  if (seed_or_pkcs8.size() == seed.size()) {
    std::copy(seed_or_pkcs8.begin(), seed_or_pkcs8.end(), seed.begin());
  } else {
    auto read = crypto::ed25519_seed_from_pkcs8(seed_or_pkcs8);
    if (!read) return std::unexpected(std::move(read.error()));
    seed = *read;
    crypto::secure_zero(*read);
  }
  auto pair = from_seed(seed);
  // from_seed took its own copy, so this wipe is harmless to the pair, and it runs whether or not
  // the seed was accepted.
  crypto::secure_zero(seed);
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
  // Trimming lets the line feed that identity_key_file_text appends pass the decoder.
  auto bytes = base64::decode(text::trim_unicode_space(text));
  if (!bytes) return std::unexpected(std::move(bytes.error()).context("identity key is not valid base64"));
  // The copy below writes as many bytes as were decoded, so any length but 32 must stop here;
  // rejected bytes are wiped too.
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

std::string identity_key_file_text(const IdentityKeyPair& pair) { return base64::encode(pair.seed()) + "\n"; }

std::string public_key_hex(const IdentityKeyPair& pair) { return crypto::hex32(pair.public_key()); }

std::string identity_fingerprint(const crypto::Key32& key) {
  // Eight bytes give sixteen digits, used up by the four groups. Keys that share their first eight
  // bytes share a fingerprint, so it cannot stand in for comparing keys.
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

std::optional<NodeIdentity> identity_from_spki_der(crypto::ByteView der) {
  auto key = crypto::ed25519_key_from_spki(der);
  // The reason for the failure is dropped; callers learn only that there is no identity.
  if (!key) return std::nullopt;
  return NodeIdentity{*key};
}

std::optional<NodeIdentity> identity_from_certificates(std::span<const crypto::ByteView> certificates) {
  auto key = crypto::ed25519_key_from_certificates(certificates);
  if (!key) return std::nullopt;
  return NodeIdentity{*key};
}

}  // namespace wendro::identity
