// The services of the agent document requests (daemon/startup/requests/services.hpp).

#include "daemon/startup/requests/services.hpp"

#include <optional>
#include <shared_mutex>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/agent/services.hpp"
#include "daemon/agent_config_files/doc_requests.hpp"
#include "daemon/config/live_targets.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/startup/server_state.hpp"
#include "util/platform/host.hpp"

namespace wendro::daemon {

// What the agent document requests read of the node, taken afresh for each request.
namespace {

agent_config_files::AgentConfigContext agent_config_context(const ServerState& state, const std::optional<Uuid>& node_id) {
  agent_config_files::AgentConfigContext ctx;
  ctx.node_id = node_id;
  ctx.db = state.db;
  if (state.agents) ctx.default_agent_user = state.agents->default_run_as;
  const auto settings = state.shared_config ? state.shared_config->snapshot() : nullptr;
  if (settings) {
    ctx.default_pty_shell = settings->default_pty_shell;
    ctx.default_session_user = settings->default_session_user;
    ctx.env.insert(settings->env.begin(), settings->env.end());
    ctx.manual_sync = settings->knowledge.agent_sync == AgentSyncMode::Manual;
  }
  ctx.node_name = settings && settings->display_name ? *settings->display_name : platform::read_host_identity().hostname.value_or("this node");
  if (state.cluster_node) {
    // In a cluster the project table is the replicated one.
    for (const auto& [id, project] : state.cluster_node->state().projects_snapshot()) ctx.projects.push_back(project::to_row(project));
  } else if (state.projects && state.projects_lock) {
    std::shared_lock guard(*state.projects_lock);
    for (const auto& [id, row] : *state.projects) ctx.projects.push_back(row);
  }
  return ctx;
}

// The same for a request a peer forwarded here: this node's id is the cluster's, always known.
agent_config_files::AgentConfigContext agent_config_context_for_node(const ServerState& state) {
  const std::optional<Uuid> here = state.cluster_node ? std::optional<Uuid>(state.cluster_node->node_id()) : std::nullopt;
  return agent_config_context(state, here);
}

}  // namespace

std::shared_ptr<const agent_config_files::AgentConfigServices> agent_config_services(const std::shared_ptr<ServerState>& state,
                                                                                     std::optional<Uuid> node_id) {
  auto s = std::make_shared<agent_config_files::AgentConfigServices>();
  s->blocking = state->blocking;
  s->capture_agent_request_context = [weak = std::weak_ptr<ServerState>(state), node_id] {
    auto state = weak.lock();
    if (!state) return agent_config_files::AgentConfigContext{.node_id = node_id};
    // Once the cluster node is up its id and project table hold, for clients and peers alike.
    if (state->cluster_node) return agent_config_context_for_node(*state);
    return agent_config_context(*state, node_id);
  };
  return s;
}

}  // namespace wendro::daemon
