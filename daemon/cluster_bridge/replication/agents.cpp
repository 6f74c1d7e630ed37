/*
 * Routes each replicated agent change to the coroutine that applies it, and decides when a runtime
 * on this node must stop. The dispatcher answers true once a kind is dealt with, so the caller
 * ends there, and false to let it try its own kinds. Upserts and workspace changes hand over only
 * the agent id, because their handlers read the merged copy from the cluster state.
 */
#include "daemon/cluster_bridge/replication/agents.hpp"

#include "daemon/cluster_bridge/replication/agent_changes.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/peer_message/replication_agent_config.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;
using K = PeerMessageKind;

bool must_stop_previous_runtime(const AgentRecord& incoming, const AgentRecord& stored, const Uuid& self) {
  // Stored pin A at time 10 and incoming pin B at 12 gives true; the same pin B at 9 is older and
  // ignored. Clearing a pin or setting a first one counts as a move too.
  if (incoming.metadata_updated_at > stored.metadata_updated_at && incoming.pinned_node_id != stored.pinned_node_id) return true;
  // Looks at the stored row alone, whatever the timestamps say.
  if (stored.pinned_node_id && *stored.pinned_node_id != self) return true;
  // Equal timestamps do not count as newer, and an incoming copy that names no runtime node stops
  // nothing.
  return incoming.runtime_updated_at > stored.runtime_updated_at && incoming.runtime_node_id &&
         *incoming.runtime_node_id != self;
}

boost::asio::awaitable<bool> apply_replicated_agent_change(ClusterBridge& services, const PeerMessage& change) {
  switch (change.kind) {
    case K::AgentUpserted: co_await on_agent_upserted(services, change.get<pm::AgentUpserted>()->agent.id); co_return true;
    case K::AgentWorkspaceUpdated:
      co_await on_workspace_updated(services, change.get<pm::AgentWorkspaceUpdated>()->agent_id);
      co_return true;
    case K::AgentRemoved: {
      const auto* removed = change.get<pm::AgentRemoved>();
      co_await on_agent_removed(services, removed->agent_id, removed->removed_at);
      co_return true;
    }
    case K::AgentLineAppended: co_await on_line_appended(services, *change.get<pm::AgentLineAppended>()); co_return true;
    case K::AgentLinesAppended: co_await on_lines_appended(services, *change.get<pm::AgentLinesAppended>()); co_return true;
    case K::AgentRead: co_await on_agent_read(services, *change.get<pm::AgentRead>()); co_return true;
    case K::AgentDocUpserted:
    case K::AgentAssetUpserted: wake_knowledge(services); co_return true;  // the row was written before
    case K::AgentDocRemoved: co_await on_agent_doc_removed(services, change.get<pm::AgentDocRemoved>()->id); co_return true;
    case K::AgentVarsUpdated: co_await on_agent_vars_updated(services); co_return true;
    case K::KnowledgeUpserted: co_await on_knowledge_upserted(services, *change.get<pm::KnowledgeUpserted>()); co_return true;
    case K::AgentWorkspaceUpserted: co_return true;  // written above; clients read workspaces when they list them
    default: co_return false;
  }
}

}  // namespace wendro::daemon::cluster_bridge
