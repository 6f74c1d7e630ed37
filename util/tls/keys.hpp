#pragma once
// Ed25519 keys as raw-public-key TLS carries them: the 44-byte SubjectPublicKeyInfo that is a
// peer's whole "certificate", the 48-byte PKCS#8 form that hands a seed to GnuTLS, and the
// checks every received raw key goes through.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/error.hpp"
#include "util/tls/error.hpp"

namespace wendro::tls {

using Bytes = std::span<const std::uint8_t>;
// A 32-byte Ed25519 public key: what a client pins.
using RawKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kSpkiSize = 44;
inline constexpr std::array<std::uint8_t, 12> kSpkiPrefix = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                             0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
inline constexpr std::size_t kPkcs8Size = 48;
inline constexpr std::array<std::uint8_t, 16> kPkcs8Prefix = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30,
                                                              0x05, 0x06, 0x03, 0x2B, 0x65, 0x70,
                                                              0x04, 0x22, 0x04, 0x20};

// An Ed25519 key pair whose public half was derived from its seed. The seed is wiped when the
// value goes.
class Ed25519Key {
 public:
  // A 32-byte seed, or a PKCS#8 DER private key (any valid encoding, not only the 48-byte one).
  static Result<Ed25519Key> from_private(Bytes seed_or_pkcs8);
  static Result<Ed25519Key> from_seed(Bytes seed);
  static Result<Ed25519Key> from_pkcs8_der(Bytes der);

  Ed25519Key(const Ed25519Key&) = default;
  Ed25519Key& operator=(const Ed25519Key&) = default;
  ~Ed25519Key();

  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  const RawKey& public_key() const { return public_; }

 private:
  Ed25519Key() = default;
  std::array<std::uint8_t, 32> seed_{};
  RawKey public_{};
};

std::array<std::uint8_t, kSpkiSize> public_key_der(const RawKey& key);
std::array<std::uint8_t, kPkcs8Size> private_key_der(const Ed25519Key& key);

// The key inside a 44-byte Ed25519 SubjectPublicKeyInfo; none for anything else.
std::optional<RawKey> key_from_spki(Bytes der);

// The peer's identity from the certificate list a connection reports: exactly one entry, and
// that entry an Ed25519 SubjectPublicKeyInfo.
std::optional<RawKey> identity_from_certificates(std::span<const Bytes> certificates);

// The shape check of a received raw-key chain, before any pin: intermediates are refused as
// of unknown issuer, anything but an Ed25519 SubjectPublicKeyInfo as badly encoded.
std::optional<error> check_raw_key_chain(std::span<const Bytes> certificates);

}  // namespace wendro::tls
