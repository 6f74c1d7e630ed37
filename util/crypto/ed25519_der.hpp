#pragma once
// The DER forms of Ed25519 keys (RFC 8410): the 44-byte SubjectPublicKeyInfo that is a peer's
// whole "certificate" in raw-key TLS, and the 48-byte PKCS#8 form that hands a seed to a TLS
// library. Built in memory only; the private form is never written anywhere.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::crypto {

inline constexpr std::size_t kEd25519SpkiSize = 44;
inline constexpr std::array<std::uint8_t, 12> kEd25519SpkiPrefix = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                                    0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
inline constexpr std::size_t kEd25519Pkcs8Size = 48;
inline constexpr std::array<std::uint8_t, 16> kEd25519Pkcs8Prefix = {
    0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};

std::array<std::uint8_t, kEd25519SpkiSize> ed25519_spki_der(const Key32& public_key);
std::array<std::uint8_t, kEd25519Pkcs8Size> ed25519_pkcs8_der(const Key32& seed);

// The key inside a 44-byte Ed25519 SubjectPublicKeyInfo; none for anything else.
std::optional<Key32> ed25519_key_from_spki(ByteView der);
// The key of a peer from the certificate list a connection reports: exactly one entry, and
// that entry an Ed25519 SubjectPublicKeyInfo.
std::optional<Key32> ed25519_key_from_certificates(std::span<const ByteView> certificates);

// The seed of any valid PKCS#8 DER encoding of an Ed25519 private key, not only the 48-byte one.
Result<Key32> ed25519_seed_from_pkcs8(ByteView der);

}  // namespace wendro::crypto
