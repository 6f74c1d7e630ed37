#include "daemon/config/cluster/pairing_secrets.hpp"

#include "util/base64.hpp"
#include "util/crypto/hex.hpp"
#include "util/crypto/random.hpp"
#include "util/crypto/secure.hpp"
#include "util/pairing/pairing_secret.hpp"

namespace wendro::config {

Result<std::string> generate_secret_hex() {
  auto bytes = crypto::random_array<32>();
  if (!bytes) return std::unexpected(bytes.error());
  std::string hex = crypto::hex32(*bytes);
  crypto::secure_zero(*bytes);
  return hex;
}

Result<PairingSection> new_pairing_section(pairing::PairingKind kind, std::string_view secret,
                                           std::optional<std::uint64_t> lifetime_secs, bool single_use,
                                           std::int64_t now_ms) {
  if (lifetime_secs && (*lifetime_secs < 1 || *lifetime_secs > 31622400))
    return fail("expiry must be between 1 second and 366 days, or never");
  auto canonical = pairing::pairing_secret_for_kind(kind, secret);
  if (!canonical) return std::unexpected(canonical.error());
  auto salt = pairing::random_salt();
  if (!salt) return std::unexpected(salt.error());
  auto derived = pairing::pbkdf2_derive(*canonical, *salt, pairing::kMinIterations);
  crypto::secure_zero(*canonical);
  if (!derived) return std::unexpected(derived.error());
  PairingSection p;
  p.verifier = base64::encode(*derived);
  crypto::secure_zero(*derived);
  p.salt = base64::encode(*salt);
  p.iterations = pairing::kMinIterations;
  p.kind = kind;
  p.created_at = now_ms;
  if (lifetime_secs) p.expires_at = now_ms + static_cast<std::int64_t>(*lifetime_secs) * 1000;
  p.single_use = single_use;
  return p;
}

Result<PairingSection> make_custom_pairing_verifier(std::string_view password, std::int64_t now_ms) {
  return new_pairing_section(pairing::PairingKind::custom, password, std::nullopt, false, now_ms);
}

}  // namespace wendro::config
