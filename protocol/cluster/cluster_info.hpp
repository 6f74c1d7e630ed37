#pragma once
// The cluster as one node reports it: the node itself, its peers as node records, and the
// roster, vault and trust-zone state it knows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/cluster/trust_zones.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/node/node_metrics.hpp"
#include "protocol/rec/declared.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro {

enum class NodeRole : std::uint8_t { Leader };
REC_DECLARE(NodeRole)

// One node as another node or a client sees it.
struct NodeInfo {
  Uuid id;
  std::optional<std::string> display_name;
  NodeRole role{};
  std::string address;
  std::string peer_address;
  bool connected = true;
  std::optional<Timestamp> last_heartbeat;
  std::optional<std::string> version;
  std::optional<std::string> platform;
  std::vector<std::string> addresses;
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> default_session_user;
  std::optional<std::string> default_agent_dir;
  std::optional<std::string> agent_workspaces_dir;
  std::optional<std::string> daemon_hash;
  std::vector<NodeCommand> commands;
  std::optional<std::string> build_date;
  std::uint32_t client_artifact_count = 0;
  std::vector<std::string> daemon_platforms;
  std::optional<std::string> cli_version;
  std::optional<NodeMetricsSummary> metrics;
  std::optional<NodeStorageInfo> storage;
  bool web_tls = false;
  std::optional<std::string> identity;           // any text; not checked here
  std::optional<std::string> identity_conflict;  // the conflict seen for the node, if any
  std::optional<Uuid> admitted_by;
  std::optional<std::string> tunnel_endpoint_id;
  std::optional<std::string> tunnel_relay_url;
  bool update_in_progress = false;
  std::optional<NodeHost> host;
};
REC_DECLARE(NodeInfo)

// A peer for which a notes vault kept on the reporting node is blocked.
struct VaultBlockedPeer {
  Uuid node_id;
  std::string vault;
};
REC_DECLARE(VaultBlockedPeer)

struct ClusterInfo {
  Uuid node_id;
  std::optional<std::string> display_name;
  std::vector<NodeInfo> peers;
  std::optional<std::string> version;
  std::vector<std::string> addresses;
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> default_session_user;
  std::optional<std::string> default_agent_dir;
  std::optional<std::string> agent_workspaces_dir;
  std::optional<std::string> daemon_hash;
  std::optional<Timestamp> last_heartbeat;
  std::vector<NodeCommand> commands;
  std::optional<std::string> build_date;
  std::uint32_t client_artifact_count = 0;
  std::vector<std::string> daemon_platforms;
  std::optional<std::string> cli_version;
  std::optional<NodeMetricsSummary> metrics;
  std::optional<NodeStorageInfo> storage;
  bool web_tls = false;
  std::optional<std::string> identity;
  std::optional<std::string> tunnel_endpoint_id;
  std::optional<std::string> tunnel_relay_url;
  bool update_in_progress = false;
  std::optional<NodeHost> host;
  std::vector<std::string> unowned_peer_addresses;  // roster addresses of no known node
  std::vector<VaultBlockedPeer> vault_blocked_peers;
  std::optional<TrustZonesConfig> trust_zones;
};
REC_DECLARE(ClusterInfo)

}  // namespace wendro
