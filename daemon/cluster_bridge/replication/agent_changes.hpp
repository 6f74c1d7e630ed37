#pragma once
// The replicated agent changes, one function each, and what they share: `apply_replicated_agent_change`
// picks the one a change names.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/cluster_bridge/replication/agents.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/replication.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::cluster_bridge {

// The agent engine and a database to store into; none: the change stays in the cluster state.
const AgentReplica* agents_with_store(const ClusterBridge& services);
void publish_agent_change(const AgentReplica& agents, ServerMessage message);
// The stored agent as clients see it, or none (a failed load sends nothing).
boost::asio::awaitable<std::optional<AgentInfo>> stored_agent(ClusterBridge& services, const AgentReplica& agents, Uuid id);
void warn_agent(std::string_view message, const Uuid& agent_id, const Error& error);
void wake_knowledge(const ClusterBridge& services);

// An agent's record, its workspace, its removal.
boost::asio::awaitable<void> on_agent_upserted(ClusterBridge& services, Uuid agent_id);
boost::asio::awaitable<void> on_workspace_updated(ClusterBridge& services, Uuid agent_id);
boost::asio::awaitable<void> on_agent_removed(ClusterBridge& services, Uuid agent_id, Timestamp removed_at);
// Its transcript and its read mark.
boost::asio::awaitable<void> on_line_appended(ClusterBridge& services, peer_message::AgentLineAppended change);
boost::asio::awaitable<void> on_lines_appended(ClusterBridge& services, peer_message::AgentLinesAppended change);
boost::asio::awaitable<void> on_agent_read(ClusterBridge& services, peer_message::AgentRead change);
// The agents' configuration records.
boost::asio::awaitable<void> on_agent_doc_removed(ClusterBridge& services, Uuid doc_id);
boost::asio::awaitable<void> on_agent_vars_updated(ClusterBridge& services);
boost::asio::awaitable<void> on_knowledge_upserted(ClusterBridge& services, peer_message::KnowledgeUpserted change);

}  // namespace wendro::daemon::cluster_bridge
