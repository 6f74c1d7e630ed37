#pragma once
// The node's Ed25519 identity: the key pair, its public half as other nodes pin it, the text
// forms, signing, and the DER forms handed to the TLS layer.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/crypto/ed25519_der.hpp"
#include "util/error.hpp"

namespace wendro::identity {

// The public half of some node's key pair: what clients and peers pin.
struct NodeIdentity {
  crypto::Key32 key{};
  std::string hex() const;  // 64 lowercase hex characters
  bool operator==(const NodeIdentity&) const = default;
};

// A key pair exists only once its seed was accepted and its public key derived from it. The
// seed never leaves the process except into identity.key; it is wiped when the pair goes.
class IdentityKeyPair {
 public:
  static Result<IdentityKeyPair> from_seed(const crypto::Key32& seed);
  // A 32-byte seed, or any valid PKCS#8 DER encoding of an Ed25519 private key.
  static Result<IdentityKeyPair> from_private(crypto::ByteView seed_or_pkcs8);

  IdentityKeyPair(const IdentityKeyPair&) = default;
  IdentityKeyPair& operator=(const IdentityKeyPair&) = default;
  ~IdentityKeyPair();

  const crypto::Key32& seed() const { return seed_; }
  const crypto::Key32& public_key() const { return public_; }
  NodeIdentity identity() const { return {public_}; }

 private:
  IdentityKeyPair() = default;
  crypto::Key32 seed_{};
  crypto::Key32 public_{};
};

// 32 bytes of the system random generator, made into a pair.
Result<IdentityKeyPair> generate_identity();

// The key file's reader: trimmed, strict base64 of exactly 32 bytes.
Result<IdentityKeyPair> parse_identity_key_text(std::string_view text);
// The key file's content: base64 of the seed and a line feed.
std::string identity_key_file_text(const IdentityKeyPair& pair);

std::string public_key_hex(const IdentityKeyPair& pair);
// The first 16 hex characters in four groups of four ("0123-4567-89ab-cdef"); display only.
std::string identity_fingerprint(const crypto::Key32& key);
std::string key_pair_fingerprint(const IdentityKeyPair& pair);

// parse_hex32 with the context "identity must be 64 lowercase hex characters".
Result<NodeIdentity> parse_identity_hex(std::string_view text);

// The 64-byte Ed25519 signature over the message bytes as they are.
crypto::Signature64 sign_with_identity(const IdentityKeyPair& pair, crypto::ByteView message);
bool verify_identity_signature(const NodeIdentity& signer, crypto::ByteView message,
                               const crypto::Signature64& signature);

// The DER forms handed to the TLS layer (see util/crypto/ed25519_der.hpp).
inline std::array<std::uint8_t, crypto::kEd25519SpkiSize> public_key_der(const crypto::Key32& key) {
  return crypto::ed25519_spki_der(key);
}
inline std::array<std::uint8_t, crypto::kEd25519Pkcs8Size> private_key_der(const IdentityKeyPair& pair) {
  return crypto::ed25519_pkcs8_der(pair.seed());
}

// The key inside a 44-byte Ed25519 SubjectPublicKeyInfo; none for anything else.
std::optional<NodeIdentity> identity_from_spki_der(crypto::ByteView der);
// The identity of a TLS peer from the certificate list its connection reports: exactly one
// entry, and that entry an Ed25519 SubjectPublicKeyInfo.
std::optional<NodeIdentity> identity_from_certificates(std::span<const crypto::ByteView> certificates);

}  // namespace wendro::identity
