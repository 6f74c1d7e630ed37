#pragma once
// `[tunnel]`, `[transport]`, `[update]` and `[pairing]`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"
#include "util/pairing/pairing_secret.hpp"

namespace wendro::pairing {
REC_DECLARE(PairingKind)
}

namespace wendro::config {

struct TunnelSection {
  bool enabled = false;
  std::optional<std::int64_t> enabled_updated_at;
  std::optional<std::string> secret_key;  // older files only; moved into identity.key, never written
  std::optional<std::string> relay_url;
  // Absent: only the built-in web relay is trusted; a list (even empty): exactly those.
  std::optional<std::vector<std::string>> trusted_web_relays;
  bool operator==(const TunnelSection&) const = default;
};

struct TransportSection {
  std::vector<std::string> plaintext_networks;  // CIDR ranges or addresses, checked where used
  bool operator==(const TransportSection&) const = default;
};

struct UpdateSection {
  // Absent in the file: the default release address. Absent in memory (settings received
  // without one): not written, so the next read gives the default again.
  std::optional<std::string> manifest_url;
  std::optional<std::string> channel;  // retired; read for the loader, never written
  std::optional<std::string> token;    // secret
  bool auto_check = true;
  std::uint64_t interval_secs = 21600;
  bool auto_install = true;
  bool fetch_flags = true;
  std::uint64_t flags_interval_secs = 900;
  bool operator==(const UpdateSection&) const = default;
};

struct PairingSection {
  std::optional<std::string> verifier;  // secret: base64 of the PBKDF2 output
  std::optional<std::string> salt;      // base64 of 16 bytes
  std::uint32_t iterations = 600000;
  pairing::PairingKind kind = pairing::PairingKind::generated;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> expires_at;
  bool single_use = false;
  bool weak = false;
  bool operator==(const PairingSection&) const = default;
};

REC_DECLARE(TunnelSection)
REC_DECLARE(TransportSection)
REC_DECLARE(UpdateSection)
REC_DECLARE(PairingSection)

}  // namespace wendro::config
