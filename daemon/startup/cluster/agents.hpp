#pragma once
// The durable agents in a cluster, both ways: the agent engine's changes (transcript lines,
// records, removals) handed to the peers, and the agent engine's steps the cluster bridge
// calls for the agents the peers changed.

#include <memory>

#include "cluster/node/cluster_node.hpp"
#include "daemon/agent/services.hpp"
#include "daemon/cluster_bridge/replication/agents.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

// Fills the engine's gossip hooks when the start is a cluster start. They reach the peers
// through the cluster node that the start makes later (`state->cluster_node`), one change at a
// time in the order the engine made them.
void bind_agent_gossip(agent::AgentServices& services, const std::shared_ptr<ServerState>& state);

// Starts bringing the workspace files that copies of agents stored here still lack (those a
// stop interrupted); the fetch tasks start once the cluster node exists. Blocking (the store).
void resume_agent_workspace_fetches(const ServerState& state);

// What the bridge calls for replicated agents: this node's agent engine over its store.
std::shared_ptr<const cluster_bridge::AgentReplica> agent_replica(std::shared_ptr<const agent::AgentServices> agents,
                                                                  std::shared_ptr<cluster::ClusterNode> node);

}  // namespace wendro::daemon
