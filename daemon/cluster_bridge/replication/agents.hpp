#pragma once
// Durable agents that peers changed: the agent made real here (its row, its folder) from the
// cluster state's merged copy, its transcript lines stored, its read mark moved, its removal
// carried out, and this node's clients told. What an agent is on this node belongs to the agent
// engine; the bridge reaches it through the functions start-up fills in `AgentReplica`.

#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/db/engine/database.hpp"
#include "protocol/agent/info.hpp"
#include "protocol/agent/record.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/peer_message/peer_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

struct ClusterBridge;

struct AgentReplica {
  db::DatabaseHandle db;  // none: agent changes stay in the cluster state
  // The agent engine's steps: a replicated copy made real here (whether its row was created),
  // an agent brought in before lines for it are stored (announced to clients when it was
  // made), and what this node runs for an agent stopped.
  std::function<boost::asio::awaitable<Result<bool>>(AgentRecord)> materialize;
  std::function<boost::asio::awaitable<void>(Uuid)> ensure_agent_for_lines;
  std::function<boost::asio::awaitable<Result<void>>(Uuid)> stop_runtime;
  // Ends the agent's running reply and output capture (the tables the agent requests use).
  std::function<void(const Uuid&)> abort_tasks;
  // The stored agent as clients see it; none without a row. Blocking.
  std::function<Result<std::optional<AgentInfo>>(const Uuid&)> load_agent;
  // The agent change channel to this node's clients.
  std::function<void(const ServerMessage&)> publish;
  // A peer's agent document stored as this node's row (the record-to-row form is the agent
  // engine's). Blocking. Assets need no hook: their row is the record itself.
  std::function<Result<void>(const AgentDocRecord&)> save_doc;
  // Wakes the knowledge reconcile pass after the agent variables changed; empty: nothing runs
  // such a pass here.
  std::function<void()> wake_knowledge_reconcile;
};

// Whether the runtime this node may run for the agent (stored here as `stored`) has to stop
// before the cluster's copy `incoming` is stored: the pin moved (by a newer metadata section),
// the agent is pinned to another node, or a newer runtime section names another node.
bool must_stop_previous_runtime(const AgentRecord& incoming, const AgentRecord& stored, const Uuid& self);

// The client message for a live-only line: a shell progress message of the same agent as it
// is, anything else as a delta of the agent.
ServerMessage live_line_message(const Uuid& agent_id, const AgentTranscriptEntry& entry);

// Writes the cluster state's copy of a replicated agent document or asset into this node's
// store (before the change is applied); nothing for other kinds, or when the state no longer
// holds the record. A failed write is logged.
boost::asio::awaitable<void> persist_replicated_agent_config(ClusterBridge& services, const PeerMessage& change);

// Applies a replicated agent change (records, workspaces, lines, reads, removals, documents,
// assets and the variables); false for a kind not handled here.
boost::asio::awaitable<bool> apply_replicated_agent_change(ClusterBridge& services, const PeerMessage& change);

}  // namespace wendro::daemon::cluster_bridge
