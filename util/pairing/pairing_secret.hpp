#pragma once
// Pairing secrets: generated codes (Crockford base32, four groups of five), custom passwords,
// their canonical forms, and the key derivation with the bounds a client accepts.

#include <cstdint>
#include <string>
#include <string_view>

#include "util/crypto/bytes.hpp"
#include "util/error.hpp"
#include "util/pairing/proofs.hpp"

namespace wendro::pairing {

enum class PairingKind { generated, custom };

inline constexpr std::string_view kPairingAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kPasswordMin = 16;
inline constexpr std::size_t kPasswordMax = 256;
inline constexpr std::uint32_t kMinIterations = 600000;
inline constexpr std::uint32_t kMaxIterations = 10000000;

// A new code in its grouped 23-character form (100 bits of randomness).
Result<std::string> generate_pairing_code();
// Groups of five joined by "-" (the last group may be shorter).
std::string group_pairing_code(std::string_view text);
// What a user typed to the 20-character canonical code: blanks and dashes skipped, letters
// raised, I and L read as 1 and O as 0.
Result<std::string> normalize_pairing_code(std::string_view typed);
// The trimmed password when it has 16 to 256 characters.
Result<std::string> validate_pairing_password(std::string_view typed);
Result<std::string> pairing_secret_for_kind(PairingKind kind, std::string_view typed);
// Adds the context that says which secret the node expects.
Result<std::string> expected_pairing_kind_context(Result<std::string> secret, PairingKind kind);

Result<void> check_pairing_iterations(std::uint32_t iterations);
// PBKDF2-HMAC-SHA256 of the canonical secret: blocks for a long time; run it on a worker thread.
Result<crypto::Key32> pbkdf2_derive(std::string_view secret, const Salt& salt, std::uint32_t iterations);

}  // namespace wendro::pairing
