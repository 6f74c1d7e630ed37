/*
 * Seals and opens messages with one of three authenticated ciphers, two run through OpenSSL and
 * the third through libsodium. The public functions check the sizes first and then choose the
 * library; the OpenSSL helpers rely on those checks and must not be called without them. Both
 * paths use the same layout, ciphertext followed by tag, and the nonce is not part of it, so the
 * caller has to keep it for opening.
 */
#include "util/crypto/aead.hpp"

#include <climits>
#include <memory>

#include <openssl/evp.h>

#include "util/crypto/openssl_error.hpp"
#include "util/crypto/openssl_library.hpp"
#include "util/crypto/sodium_library.hpp"

namespace wendro::crypto {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { openssl().EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const EVP_CIPHER* openssl_cipher(Aead aead) {
  return aead == Aead::aes256_gcm ? openssl().EVP_aes_256_gcm() : openssl().EVP_chacha20_poly1305();
}

// OpenSSL takes lengths as int, so this limit keeps the casts in the helpers from overflowing.
bool too_long(ByteView a, ByteView b) { return a.size() > INT_MAX / 2 || b.size() > INT_MAX / 2; }

// The nonce length is not set, so OpenSSL reads its default of 12 bytes for both ciphers. The
// order of calls is fixed: associated data goes in with a null output before the plaintext, and
// the tag can be read only after the final step. The first failure stops the chain.
Result<Bytes> openssl_seal(Aead aead, const Key32& key, ByteView nonce, ByteView plain, ByteView ad) {
  CipherCtx ctx(openssl().EVP_CIPHER_CTX_new());
  Bytes out(plain.size() + kAeadTagSize);
  int len = 0;
  if (!ctx || openssl().EVP_EncryptInit_ex(ctx.get(), openssl_cipher(aead), nullptr, key.data(), nonce.data()) != 1 ||
      (!ad.empty() && openssl().EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) ||
      openssl().EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
      openssl().EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &len) != 1 ||
      openssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kAeadTagSize, out.data() + plain.size()) != 1)
    return fail(take_openssl_error("encryption failed"));
  return out;
}

Result<Bytes> openssl_open(Aead aead, const Key32& key, ByteView nonce, ByteView sealed, ByteView ad) {
  // Would wrap around for input shorter than a tag; aead_open has refused that already.
  std::size_t n = sealed.size() - kAeadTagSize;
  CipherCtx ctx(openssl().EVP_CIPHER_CTX_new());
  Bytes out(n);
  std::uint8_t tag[kAeadTagSize];
  // The control call takes a non-const pointer, so the tag is copied out of the read-only view.
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag);
  int len = 0;
  // The final step compares the tag, so it must be set before. Until that step succeeds the bytes
  // in `out` are unverified, and on failure they are not returned.
  if (!ctx || openssl().EVP_DecryptInit_ex(ctx.get(), openssl_cipher(aead), nullptr, key.data(), nonce.data()) != 1 ||
      (!ad.empty() && openssl().EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) ||
      openssl().EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(n)) != 1 ||
      openssl().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kAeadTagSize, tag) != 1 ||
      openssl().EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1) {
    take_openssl_error("");
    return fail("authentication failed");
  }
  return out;
}

}  // namespace

std::size_t aead_nonce_size(Aead aead) {
  return aead == Aead::xchacha20_poly1305 ? crypto_aead_xchacha20poly1305_ietf_NPUBBYTES : 12;
}

// A nonce must not be used twice with the same key; nothing here can detect that.
Result<Bytes> aead_seal(Aead aead, const Key32& key, ByteView nonce, ByteView plaintext, ByteView associated) {
  if (nonce.size() != aead_nonce_size(aead)) return fail("wrong nonce size");
  if (too_long(plaintext, associated)) return fail("message too long");
  if (aead != Aead::xchacha20_poly1305) return openssl_seal(aead, key, nonce, plaintext, associated);
  Bytes out(plaintext.size() + kAeadTagSize);
  unsigned long long len = 0;
  sodium().crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(),
                                             associated.data(), associated.size(), nullptr, nonce.data(),
                                             key.data());
  // libsodium appends the tag itself, so 100 bytes of plaintext give a len of 116.
  out.resize(len);
  return out;
}

Result<Bytes> aead_open(Aead aead, const Key32& key, ByteView nonce, ByteView sealed, ByteView associated) {
  if (nonce.size() != aead_nonce_size(aead)) return fail("wrong nonce size");
  // Exactly 16 bytes pass: a tag alone, with an empty plaintext.
  if (sealed.size() < kAeadTagSize) return fail("sealed value too short");
  if (too_long(sealed, associated)) return fail("message too long");
  if (aead != Aead::xchacha20_poly1305) return openssl_open(aead, key, nonce, sealed, associated);
  Bytes out(sealed.size() - kAeadTagSize);
  unsigned long long len = 0;
  if (sodium().crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(),
                                                 associated.data(), associated.size(), nonce.data(),
                                                 key.data()) != 0)
    return fail("authentication failed");
  out.resize(len);
  return out;
}

}  // namespace wendro::crypto
