#pragma once
// Payloads of the cluster replies: status and configuration, membership, token rotation,
// watch tokens and the leader change event.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/cluster/cluster_info.hpp"
#include "protocol/cluster/membership.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/pairing/pairing.hpp"
#include "protocol/rec/declared.hpp"
#include "protocol/watch/watch_token.hpp"
#include "util/uuid.hpp"

namespace wendro::server_message {

struct ClusterStatus {
  ClusterInfo cluster;
};
REC_DECLARE(ClusterStatus)

// Sends the client to the cluster's leader.
struct Redirect {
  std::string leader_address;
};
REC_DECLARE(Redirect)

struct ClusterConfig {
  std::string node_id;  // text, not read as a UUID
  std::uint16_t peer_port = 0;
  std::vector<std::string> peers;
  std::vector<std::string> advertise_addresses;
  PairingStatus pairing;
  std::string identity;
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> cluster_token;
  std::vector<NodeCommand> commands;
  std::optional<std::string> default_session_user;
  std::map<std::string, std::string> keyboard_shortcuts;
  bool tunnel_enabled = false;
  std::optional<std::string> tunnel_endpoint_id;
  std::optional<std::string> tunnel_relay_url;
};
REC_DECLARE(ClusterConfig)

struct ClusterMembers {
  std::vector<MemberRecord> records;
};
REC_DECLARE(ClusterMembers)

struct ClusterActionAck {
  std::string action;  // named like the request: "rename_node", "admit_member", ...
  bool ok = false;
  std::string message;
};
REC_DECLARE(ClusterActionAck)

struct ClusterTokenRotated {
  std::vector<TokenRotationNode> updated;
  std::vector<TokenRotationNode> pending;  // catch up when they reconnect
  std::vector<TokenRotationNode> revoked;
};
REC_DECLARE(ClusterTokenRotated)

// The only reply that carries the token's whole text; the node keeps no copy of it.
struct WatchTokenCreated {
  WatchTokenInfo token;
  std::string secret;
};
REC_DECLARE(WatchTokenCreated)

struct WatchTokenList {
  std::vector<WatchTokenInfo> tokens;
};
REC_DECLARE(WatchTokenList)

// No sender of this event is fixed; it is read and written like any other kind.
struct LeaderChanged {
  std::optional<Uuid> leader_id;
  std::optional<std::string> leader_address;
  std::uint64_t term = 0;
};
REC_DECLARE(LeaderChanged)

}  // namespace wendro::server_message
