/*
 * Derives public keys, signs and verifies with Ed25519 by loading raw 32-byte keys into OpenSSL
 * key objects for each call. Deriving and signing report errors as text, while verifying answers
 * only yes or no.
 */
#include "util/crypto/ed25519.hpp"

#include <openssl/evp.h>

#include "util/crypto/openssl_error.hpp"
#include "util/crypto/openssl_library.hpp"
#include "util/crypto/openssl_ptr.hpp"

namespace wendro::crypto {
namespace {

using detail::Pkey;
using detail::MdCtx;

Result<Pkey> private_key(const Key32& seed) {
  Pkey key(openssl().EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return fail(take_openssl_error("the key was refused"));
  return key;
}

}  // namespace

Result<Key32> ed25519_public_from_seed(const Key32& seed) {
  auto key = private_key(seed);
  if (!key) return std::unexpected(key.error());
  Key32 pub{};
  std::size_t len = pub.size();
  // len goes in as the buffer's capacity and comes back as the bytes written, so a short result is
  // refused too.
  if (openssl().EVP_PKEY_get_raw_public_key(key->get(), pub.data(), &len) != 1 || len != pub.size())
    return fail(take_openssl_error("no public key"));
  return pub;
}

Result<Signature64> ed25519_sign(const Key32& seed, ByteView message) {
  auto key = private_key(seed);
  if (!key) return std::unexpected(key.error());
  MdCtx ctx(openssl().EVP_MD_CTX_new());
  Signature64 sig{};
  std::size_t len = sig.size();
  // The digest argument stays null because Ed25519 does its own hashing, and the message has to be
  // passed whole in one call.
  if (!ctx || openssl().EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      openssl().EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 || len != sig.size())
    return fail(take_openssl_error("signing failed"));
  return sig;
}

// A refused key, a failed allocation and a wrong signature all give false, so the caller cannot
// tell them apart.
bool ed25519_verify(const Key32& public_key, ByteView message, const Signature64& signature) {
  Pkey key(openssl().EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  if (!key) {
    take_openssl_error("");
    return false;
  }
  MdCtx ctx(openssl().EVP_MD_CTX_new());
  bool ok = ctx && openssl().EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            openssl().EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  if (!ok) take_openssl_error("");
  return ok;
}

}  // namespace wendro::crypto
