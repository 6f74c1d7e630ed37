#pragma once
// Keyed proofs of the authentication handshake: random nonces and salts, their text forms,
// and the HMAC-SHA256 proofs with which a node shows it holds a token and both sides show
// they know a pairing secret, without either secret crossing the wire.

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"

namespace wendro::pairing {

using Nonce = crypto::Key32;
using Salt = std::array<std::uint8_t, 16>;

// Labels that separate the three proofs; fixed on every node and client.
inline constexpr std::string_view kIdentityProofLabel = "wendro-identity-proof-v1";
inline constexpr std::string_view kPairClientLabel = "wendro-pair-client-v1";
inline constexpr std::string_view kPairServerLabel = "wendro-pair-server-v1";

Result<Nonce> random_nonce();
Result<Salt> random_salt();

// "nonce must be 64 lowercase hex characters"
Result<Nonce> parse_nonce_hex(std::string_view text);
// "pairing salt must be 32 lowercase hex characters"
Result<Salt> parse_pairing_salt(std::string_view text);

// HMAC-SHA256 under `key` over label, 0x00 and the parts, as 64 lowercase hex characters.
std::string keyed_proof(crypto::ByteView key, std::string_view label, std::span<const crypto::ByteView> parts);

// The token (as held, no trimming) over the presented identity and the client's nonce.
std::string identity_proof(std::string_view token, const crypto::Key32& identity, const Nonce& client_nonce);
// The derived pairing key over (node identity, client nonce, server nonce).
std::string pair_client_proof(const crypto::Key32& k, const crypto::Key32& identity, const Nonce& client_nonce,
                              const Nonce& server_nonce);
std::string pair_server_proof(const crypto::Key32& k, const crypto::Key32& identity, const Nonce& client_nonce,
                              const Nonce& server_nonce);

}  // namespace wendro::pairing
