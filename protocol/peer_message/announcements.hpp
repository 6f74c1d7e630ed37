#pragma once
// Node settings passed between nodes: updates sent to one node with the wanted values, and
// announcements broadcast by the node that owns the values.

#include <optional>
#include <string>
#include <vector>

#include "protocol/node/node_metadata.hpp"
#include "protocol/node/node_metrics.hpp"
#include "protocol/rec/declared.hpp"
#include "util/uuid.hpp"

namespace wendro::peer_message {

struct PeerUpdateNodeCommands {
  std::vector<NodeCommand> commands;  // the complete list
};
REC_DECLARE(PeerUpdateNodeCommands)

struct PeerNodeCommandsAnnounce {
  std::vector<NodeCommand> commands;
};
REC_DECLARE(PeerNodeCommandsAnnounce)

struct PeerUpdateNodeDefaults {
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> default_session_user;
  std::optional<std::string> default_agent_dir;
  std::optional<std::string> agent_workspaces_dir;
};
REC_DECLARE(PeerUpdateNodeDefaults)

struct PeerNodeDefaultsAnnounce {
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> default_session_user;
  std::optional<std::string> default_agent_dir;
  std::optional<std::string> agent_workspaces_dir;
};
REC_DECLARE(PeerNodeDefaultsAnnounce)

struct PeerMetricsAnnounce {
  NodeMetricsSummary metrics;
  NodeStorageInfo storage;
};
REC_DECLARE(PeerMetricsAnnounce)

struct PeerActivityAnnounce {
  NodeActivity activity;
};
REC_DECLARE(PeerActivityAnnounce)

struct PeerCliVersionAnnounce {
  std::string version;
};
REC_DECLARE(PeerCliVersionAnnounce)

struct SessionOwnershipAnnounce {
  std::vector<Uuid> sessions;  // the live local sessions the sender owns
};
REC_DECLARE(SessionOwnershipAnnounce)

}  // namespace wendro::peer_message
