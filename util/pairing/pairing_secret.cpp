/*
 * Makes pairing codes and brings typed secrets to the one form from which a key is derived. Both
 * sides must feed identical bytes to `pbkdf2_derive`, so a typed secret first goes through
 * `pairing_secret_for_kind`, which normalizes a code or checks a password. The functions share no
 * state and report bad input as errors.
 */
#include "util/pairing/pairing_secret.hpp"

#include "util/crypto/hash.hpp"
#include "util/crypto/random.hpp"
#include "util/crypto/secure.hpp"
#include "util/text/unicode.hpp"

namespace wendro::pairing {

Result<std::string> generate_pairing_code() {
  auto bytes = crypto::random_array<20>();
  if (!bytes) return std::unexpected(bytes.error());
  // One character per random byte: 42 & 31 is 10, which picks "A".
  std::string code;
  // 256 is a multiple of 32, so the low five bits make every character equally likely.
  for (std::uint8_t b : *bytes) code.push_back(kPairingAlphabet[b & 31]);
  return group_pairing_code(code);
}

// "ABCDEFG" becomes "ABCDE-FG"; an empty text stays empty.
std::string group_pairing_code(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 5) {
    if (i > 0) out.push_back('-');
    out.append(text.substr(i, 5));
  }
  return out;
}

Result<std::string> normalize_pairing_code(std::string_view typed) {
  static constexpr std::string_view kBadChar = "a pairing code uses only 0-9 and A-Z without U";
  std::string kept;
  for (std::size_t pos = 0; pos < typed.size();) {
    // This call moves `pos` forward; the loop has no step of its own.
    auto cp = text::next_code_point(typed, pos);
    if (!cp) return fail(std::string(kBadChar));
    if (text::is_unicode_space(*cp) || *cp == '-') continue;
    // Must come before the narrowing to `char`, which would turn U+0141 into "A".
    if (*cp >= 0x80) return fail(std::string(kBadChar));
    char c = static_cast<char>(*cp);
    // Raised first, so that a small "l" also reaches the next test and becomes "1".
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    if (kPairingAlphabet.find(c) == std::string_view::npos) return fail(std::string(kBadChar));
    kept.push_back(c);
  }
  if (kept.size() != 20) return fail("a pairing code has 20 characters (XXXXX-XXXXX-XXXXX-XXXXX)");
  return kept;
}

Result<std::string> validate_pairing_password(std::string_view typed) {
  std::string_view trimmed = text::trim_unicode_space(typed);
  // Counts code points, not bytes: sixteen "é" pass although they take 32 bytes. Case and inner
  // blanks are kept.
  std::size_t n = text::count_code_points(trimmed);
  if (n < kPasswordMin) return failf("a custom pairing password needs at least {} characters", kPasswordMin);
  if (n > kPasswordMax) return failf("a custom pairing password has at most {} characters", kPasswordMax);
  return std::string(trimmed);
}

Result<std::string> pairing_secret_for_kind(PairingKind kind, std::string_view typed) {
  return kind == PairingKind::custom ? validate_pairing_password(typed) : normalize_pairing_code(typed);
}

Result<std::string> expected_pairing_kind_context(Result<std::string> secret, PairingKind kind) {
  // A good secret passes through unchanged.
  if (secret) return secret;
  return std::unexpected(std::move(secret.error())
                             .context(kind == PairingKind::generated ? "the node expects a generated pairing code"
                                                                     : "the node expects its custom pairing password"));
}

// Both limits are themselves accepted: 600000 passes and 599999 does not. The upper one bounds how
// long a challenge can keep the client computing.
Result<void> check_pairing_iterations(std::uint32_t iterations) {
  if (iterations < kMinIterations)
    return failf("pairing challenge asks for {} PBKDF2 iterations, below the required {}", iterations, kMinIterations);
  if (iterations > kMaxIterations)
    return failf("pairing challenge asks for {} PBKDF2 iterations, above the limit of {}", iterations, kMaxIterations);
  return {};
}

// Expects a secret in canonical form and a count that `check_pairing_iterations` has accepted; it
// tests neither.
Result<crypto::Key32> pbkdf2_derive(std::string_view secret, const Salt& salt, std::uint32_t iterations) {
  return crypto::pbkdf2_sha256(crypto::as_bytes(secret), salt, iterations);
}

}  // namespace wendro::pairing
