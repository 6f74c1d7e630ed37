#pragma once
// The cluster section of `wendro doctor`: what the connected node's cluster status shows that
// is left over or inconsistent (a new identity behind a pin, an offline entry whose host now
// runs another node, a roster address nobody answers at, peers on another version), one line
// each, and with `--fix` at a terminal a question per repair, each run on a fresh connection.

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "protocol/cluster/cluster_info.hpp"

namespace wendro::client {

struct IdentityChanged {
  std::string node_id, label, presented;
  std::optional<std::string> pinned;
  bool connected = false;
};
struct StaleEntry {
  std::string node_id, label, host, other_label;
};
struct AddressOnly {
  std::string address;
};
struct MixedVersions {
  std::string label, version, own_version;
};
using ClusterFinding = std::variant<IdentityChanged, StaleEntry, AddressOnly, MixedVersions>;

// Stale entries first, then identity changes (of nodes not already stale), address-only
// entries, then version differences of connected peers.
std::vector<ClusterFinding> cluster_findings(const ClusterInfo& cluster);
std::string finding_text(const ClusterFinding& finding);
std::string repair_question(const ClusterFinding& finding);
std::string_view finding_severity(const ClusterFinding& finding);  // "FAIL" or "WARN"
// A 64-character key as its fingerprint; any other text as it is.
std::string identity_display(std::string_view identity);
// The reply to a repair: its message on success, else the error to show.
Result<std::string> repair_outcome(const ServerMessage& reply);

struct DoctorIo {
  std::function<Task<Result<DaemonConnection>>()> connect;  // a fresh connection with the run's settings
  bool fix = false;
  bool session_credential = false;  // the token is a session credential: no repairs
  bool input_is_terminal = false;
  std::function<std::optional<std::string>()> read_line;  // none: the answer could not be read
};

// Fails only when the status cannot be read or an answer cannot be read; a failed repair prints
// its line and the next finding follows.
Task<Result<void>> cluster_doctor(DoctorIo io, const Console& console);

}  // namespace wendro::client
