/*
 * Makes a signing key pair, wipes the secret half from memory and returns the public half as hex
 * text.
 */
#include "daemon/node_identity_standin.hpp"

#include <sodium.h>

namespace wendro::daemon {

Result<std::string> standin_identity_hex() {
  if (sodium_init() < 0) return fail("failed to initialise libsodium");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  sodium_memzero(sk, sizeof sk);
  // Two hex digits per key byte, plus the terminating NUL.
  char hex[2 * sizeof pk + 1];
  sodium_bin2hex(hex, sizeof hex, pk, sizeof pk);
  return std::string(hex);
}

}  // namespace wendro::daemon
