#pragma once
// Two pieces of node discovery's probe of a candidate address: reading a daemon's JSON answer,
// and the process-wide limit of 256 probes at once.

#include <optional>
#include <semaphore>
#include <string>

#include "util/identity/node_identity.hpp"
#include "util/json/value.hpp"

namespace wendro::daemon::small_operations {

inline constexpr std::ptrdiff_t kDiscoveryProbePermits = 256;

struct ProbeAnswer {
  std::optional<std::string> version;  // non-empty when present
  std::optional<std::string> name;
  std::optional<identity::NodeIdentity> identity;  // only a well-formed one
  bool reachable = true;
  bool daemon = true;
};

// Never fails: what does not read is left out.
ProbeAnswer read_probe_answer(const json::Value& answer);

using ProbePermits = std::counting_semaphore<kDiscoveryProbePermits>;
// Every probe holds one permit while it runs; made on first use, never replaced.
ProbePermits& discovery_probe_permits();

}  // namespace wendro::daemon::small_operations
