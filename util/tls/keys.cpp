/*
 * Accepts a chain of exactly one entry that parses as an Ed25519 key.
 */
#include "util/tls/keys.hpp"

#include "util/crypto/ed25519_der.hpp"

namespace wendro::tls {

std::optional<error> check_raw_key_chain(std::span<const Bytes> certificates) {
  if (certificates.size() > 1) return error::unknown_issuer;
  // Emptiness is tested first, since front() needs an element.
  if (certificates.empty() || !crypto::ed25519_key_from_spki(certificates.front())) return error::bad_certificate;
  return std::nullopt;
}

}  // namespace wendro::tls
