#pragma once
// Authenticated encryption with associated data. Each seal returns ciphertext || 16-byte tag;
// each open takes that form and fails on any change to the key, nonce, data or ciphertext.

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::crypto {

inline constexpr std::size_t kAeadTagSize = 16;

enum class Aead {
  aes256_gcm,          // 12-byte nonce (OpenSSL)
  chacha20_poly1305,   // 12-byte nonce, RFC 8439 (OpenSSL)
  xchacha20_poly1305,  // 24-byte nonce (libsodium)
};

std::size_t aead_nonce_size(Aead aead);

// The key is 32 bytes and the nonce aead_nonce_size(aead) bytes for every algorithm.
Result<Bytes> aead_seal(Aead aead, const Key32& key, ByteView nonce, ByteView plaintext, ByteView associated);
Result<Bytes> aead_open(Aead aead, const Key32& key, ByteView nonce, ByteView sealed, ByteView associated);

}  // namespace wendro::crypto
