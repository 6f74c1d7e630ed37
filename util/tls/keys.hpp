#pragma once
// The keys raw-public-key TLS deals in. A TLS endpoint presents the node's identity key pair;
// a client pins a 32-byte Ed25519 public key. The DER forms live in util/crypto/ed25519_der.hpp.

#include <optional>
#include <span>

#include "util/crypto/bytes.hpp"
#include "util/identity/node_identity.hpp"
#include "util/tls/error.hpp"

namespace wendro::tls {

using Bytes = crypto::ByteView;
// A 32-byte Ed25519 public key: what a client pins.
using RawKey = crypto::Key32;
// The key pair an endpoint presents.
using Ed25519Key = identity::IdentityKeyPair;

// The shape check of a received raw-key chain, before any pin: intermediates are refused as
// of unknown issuer, anything but an Ed25519 SubjectPublicKeyInfo as badly encoded.
std::optional<error> check_raw_key_chain(std::span<const Bytes> certificates);

}  // namespace wendro::tls
