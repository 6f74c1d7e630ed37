#pragma once
// X25519 key agreement (RFC 7748) through OpenSSL libcrypto.

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::crypto {

Result<Key32> x25519_public_from_private(const Key32& private_key);
// Fails for a peer key that gives the all-zero shared value (a low-order point).
Result<Key32> x25519_shared_secret(const Key32& private_key, const Key32& peer_public);

}  // namespace wendro::crypto
