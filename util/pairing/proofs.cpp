/*
 * Creates and parses the random values of pairing and computes its proofs, each a hex HMAC-SHA256.
 * The three proof functions only choose the key, the label and the order of the parts;
 * `keyed_proof` does the rest. Both sides must use the same order to get the same proof.
 */
#include "util/pairing/proofs.hpp"

#include "util/crypto/hash.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"

namespace wendro::pairing {

Result<Nonce> random_nonce() { return crypto::random_array<32>(); }
Result<Salt> random_salt() { return crypto::random_array<16>(); }

Result<Nonce> parse_nonce_hex(std::string_view text) {
  auto n = crypto::parse_hex32(text);
  if (!n) return fail("nonce must be 64 lowercase hex characters");
  return *n;
}

Result<Salt> parse_pairing_salt(std::string_view text) {
  // Settles length and alphabet up front, so upper-case hex is refused.
  if (!crypto::is_lower_hex_of(text, 32)) return fail("pairing salt must be 32 lowercase hex characters");
  auto bytes = crypto::hex_decode_lower(text);
  if (!bytes) return fail("invalid pairing salt");
  // The copy below needs exactly as many bytes as `Salt` holds.
  if (bytes->size() != 16) return fail("pairing salt must be 16 bytes");
  Salt salt{};
  std::copy(bytes->begin(), bytes->end(), salt.begin());
  return salt;
}

// The zero byte marks where the label ends. Nothing separates the parts, so callers should pass
// parts of fixed length, as those below do.
std::string keyed_proof(crypto::ByteView key, std::string_view label, std::span<const crypto::ByteView> parts) {
  static constexpr std::uint8_t kZero = 0;
  std::vector<crypto::ByteView> all;
  all.reserve(parts.size() + 2);
  all.push_back(crypto::as_bytes(label));
  all.push_back(crypto::ByteView(&kZero, 1));
  all.insert(all.end(), parts.begin(), parts.end());
  return crypto::hex32(crypto::hmac_sha256_parts(key, all));
}

// Keyed with the token itself, unlike the pair proofs, which take a 32-byte key.
std::string identity_proof(std::string_view token, const crypto::Key32& identity, const Nonce& client_nonce) {
  crypto::ByteView parts[] = {identity, client_nonce};
  return keyed_proof(crypto::as_bytes(token), kIdentityProofLabel, parts);
}

std::string pair_client_proof(const crypto::Key32& k, const crypto::Key32& identity, const Nonce& client_nonce,
                              const Nonce& server_nonce) {
  crypto::ByteView parts[] = {identity, client_nonce, server_nonce};
  return keyed_proof(k, kPairClientLabel, parts);
}

std::string pair_server_proof(const crypto::Key32& k, const crypto::Key32& identity, const Nonce& client_nonce,
                              const Nonce& server_nonce) {
  // The same parts in the same order as in `pair_client_proof`; only the label passed differs.
  crypto::ByteView parts[] = {identity, client_nonce, server_nonce};
  return keyed_proof(k, kPairServerLabel, parts);
}

}  // namespace wendro::pairing
