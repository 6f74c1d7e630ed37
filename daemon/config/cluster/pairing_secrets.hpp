#pragma once
// Generated secrets and the stored verifiers of pairing secrets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/config/daemon_config.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::config {

// 32 bytes from the system random generator as 64 lowercase hexadecimal characters.
Result<std::string> generate_secret_hex();

// A new `[pairing]` section for a secret of the kind: the secret checked and put in its
// canonical form, a fresh salt, the PBKDF2 verifier (blocks for a while). Refuses a lifetime
// outside 1 to 31622400 seconds.
Result<PairingSection> new_pairing_section(pairing::PairingKind kind, std::string_view secret,
                                           std::optional<std::uint64_t> lifetime_secs, bool single_use,
                                           std::int64_t now_ms);
// The same under the name the cluster code knows it by.
inline constexpr auto& make_pairing_verifier = new_pairing_section;
// The UTC clock in milliseconds since the Unix epoch, the unit of the verifiers' times.
inline std::int64_t now_unix_millis() { return Timestamp::now().unix_ms(); }
// A custom pairing password turned into its stored PBKDF2 verifier (blocks for a while).
Result<PairingSection> make_custom_pairing_verifier(std::string_view password, std::int64_t now_ms);

}  // namespace wendro::config
