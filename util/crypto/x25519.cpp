/*
 * Derives an X25519 public key from a private one, and the secret shared with a peer. Both
 * functions wrap the raw 32 bytes in OpenSSL key objects that are freed on return, and pass on
 * OpenSSL's own reason when a step fails.
 */
#include "util/crypto/x25519.hpp"

#include <openssl/evp.h>

#include "util/crypto/openssl_error.hpp"
#include "util/crypto/openssl_library.hpp"
#include "util/crypto/openssl_ptr.hpp"

namespace wendro::crypto {
namespace {
using detail::Pkey;
using detail::PkeyCtx;
}  // namespace

Result<Key32> x25519_public_from_private(const Key32& private_key) {
  Pkey key(openssl().EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  Key32 pub{};
  // Capacity going in, written length coming out.
  std::size_t len = pub.size();
  if (!key || openssl().EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1)
    return fail(take_openssl_error("the key was refused"));
  return pub;
}

Result<Key32> x25519_shared_secret(const Key32& private_key, const Key32& peer_public) {
  Pkey mine(openssl().EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key.data(), private_key.size()));
  Pkey peer(openssl().EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(), peer_public.size()));
  if (!mine || !peer) return fail(take_openssl_error("the key was refused"));
  PkeyCtx ctx(openssl().EVP_PKEY_CTX_new(mine.get(), nullptr));
  Key32 out{};
  std::size_t len = out.size();
  // The steps must run in this order, and the chain stops at the first failure, so the error text
  // belongs to the step that failed.
  if (!ctx || openssl().EVP_PKEY_derive_init(ctx.get()) != 1 || openssl().EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      openssl().EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size())
    return fail(take_openssl_error("key agreement failed"));
  return out;
}

}  // namespace wendro::crypto
