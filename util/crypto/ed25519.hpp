#pragma once
// Ed25519 (RFC 8032, pure: no pre-hashing, no context) through OpenSSL libcrypto.

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::crypto {

// The public key of a 32-byte seed; the error text is the library's reason.
Result<Key32> ed25519_public_from_seed(const Key32& seed);
Result<Signature64> ed25519_sign(const Key32& seed, ByteView message);
bool ed25519_verify(const Key32& public_key, ByteView message, const Signature64& signature);

}  // namespace wendro::crypto
