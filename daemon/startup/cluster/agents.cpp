#include "daemon/startup/cluster/agents.hpp"

#include <boost/asio/strand.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/agent/config/requests.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/agent/config/settings_update.hpp"
#include "daemon/agent/manage/tables.hpp"
#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/workspace/sync/fetches.hpp"
#include "daemon/agent/workspace/sync/file_fetch.hpp"
#include "daemon/cluster_bridge/cluster_forwarder.hpp"
#include "daemon/db/agents/workspace_files.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "daemon/startup/config.hpp"

namespace wendro::daemon {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

asio::awaitable<void> gossip_change(std::shared_ptr<cluster::ClusterNode> node, PeerMessage change) {
  co_await node->replicator().apply_local_mutation(std::move(change));
}

// How a copy of an agent brings the workspace files a peer listed. The hooks hold the node and
// the daemon's state weakly: a fetch task waiting for its next pass keeps neither alive, and a
// transfer after the node stopped finds no source.
std::shared_ptr<const agent::WorkspaceFetchHooks> workspace_fetch_hooks(std::weak_ptr<ServerState> state) {
  auto hooks = std::make_shared<agent::WorkspaceFetchHooks>();
  hooks->linked_peers = [state] {
    std::vector<std::string> out;
    auto live = state.lock();
    if (!live || !live->cluster_node) return out;
    for (const auto& peer : live->cluster_node->transport().linked_peers()) out.push_back(peer.to_string());
    return out;
  };
  hooks->transfer = [state](Uuid agent_id, db::PendingWorkspaceFile file,
                            std::vector<std::string> sources) -> asio::awaitable<Result<agent::FileFetch>> {
    auto live = state.lock();
    if (!live || !live->cluster_node || !live->agents) co_return agent::FileFetch::failed;
    // A forwarder for this one file: the node is held only while it is copied.
    auto peers = std::make_shared<cluster_bridge::ClusterForwarder>(live->cluster_node, live->sessions);
    auto transfer = agent::workspace_file_transfer(live->agents, std::move(peers));
    live.reset();
    co_return co_await transfer(agent_id, std::move(file), std::move(sources));
  };
  return hooks;
}

}  // namespace

void bind_agent_gossip(agent::AgentServices& s, const std::shared_ptr<ServerState>& state) {
  if (!state->config || !is_cluster_start(*state->config)) return;
  // One strand keeps the changes in order: each is merged into the state and queued to every
  // peer before the next one starts.
  auto strand = asio::make_strand(state->session_loop);
  std::weak_ptr<ServerState> weak = state;
  auto gossip = [weak, strand](PeerMessage change) {
    auto live = weak.lock();
    // The node exists from the cluster start on; agents run only after it.
    if (!live || !live->cluster_node) return;
    spawn_logged(strand, "agent gossip", gossip_change(live->cluster_node, std::move(change)));
  };
  s.gossip_line = [gossip](const Uuid& agent_id, const AgentTranscriptEntry& entry, const std::optional<std::string>& conversation) {
    gossip(PeerMessage::make(pm::AgentLineAppended{.agent_id = agent_id, .entry = entry, .conversation_id = conversation}));
  };
  s.gossip_agent = [gossip](AgentRecord record) { gossip(PeerMessage::make(pm::AgentUpserted{std::move(record)})); };
  s.gossip_removal = [gossip](const Uuid& agent_id, Timestamp removed_at) {
    gossip(PeerMessage::make(pm::AgentRemoved{.agent_id = agent_id, .removed_at = removed_at}));
  };
  // Agent documents, assets, variables and named workspaces arrive as whole peer messages.
  s.gossip_record = gossip;
  // A copy made from a peer's record brings the files its listing names that this node lacks.
  auto fetches = std::make_shared<agent::WorkspaceFetches>();
  auto hooks = workspace_fetch_hooks(weak);
  s.fetch_workspace_files = [weak, fetches, hooks](const Uuid& agent_id) {
    auto live = weak.lock();
    if (!live || !live->agents || !live->agents->db) return;
    agent::start_workspace_fetch(live->agents, fetches, hooks, agent_id);
  };
  s.resume_workspace_fetches = [weak, fetches, hooks] {
    auto live = weak.lock();
    if (!live || !live->agents || !live->agents->db) return;
    agent::schedule_pending_workspace_fetches(live->agents, fetches, hooks);
  };
}

void resume_agent_workspace_fetches(const ServerState& state) {
  if (state.agents && state.agents->resume_workspace_fetches) state.agents->resume_workspace_fetches();
}

namespace {

// The services and the id live in this frame: `stop_agent_runtime` holds them by reference
// until it ends, long after the caller's lambda has returned.
asio::awaitable<Result<void>> stop_runtime_of(std::shared_ptr<const agent::AgentServices> agents, Uuid agent_id) {
  co_return co_await agent::stop_agent_runtime(agents, agent_id);
}

}  // namespace

std::shared_ptr<const cluster_bridge::AgentReplica> agent_replica(std::shared_ptr<const agent::AgentServices> agents,
                                                                  std::shared_ptr<cluster::ClusterNode> node) {
  auto r = std::make_shared<cluster_bridge::AgentReplica>();
  if (!agents) return r;
  r->db = agents->db;
  r->materialize = [agents](AgentRecord record) { return agent::materialize_replicated_agent(agents, std::move(record)); };
  std::weak_ptr<cluster::ClusterNode> weak = node;
  r->ensure_agent_for_lines = [agents, weak](Uuid agent_id) {
    return agent::ensure_agent_for_incoming_lines(agents, agent_id, [weak](const Uuid& id) -> std::optional<AgentRecord> {
      auto live = weak.lock();
      return live ? live->state().get_agent(id) : std::nullopt;
    });
  };
  r->stop_runtime = [agents](Uuid agent_id) { return stop_runtime_of(agents, agent_id); };
  r->abort_tasks = [agents](const Uuid& agent_id) {
    agents->tables->abort_capture(agent_id);
    agents->manage->snapshots.forget(agent_id.to_string());
  };
  r->load_agent = [agents](const Uuid& agent_id) -> Result<std::optional<AgentInfo>> {
    if (!agents->db) return std::optional<AgentInfo>{};
    auto row = db::load_agent(*agents->db, agent_id.to_string());
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<AgentInfo>{};
    return std::optional<AgentInfo>(agent::agent_info_of(**row, agents->this_node));
  };
  if (agents->db)
    r->save_doc = [db = agents->db](const AgentDocRecord& doc) { return agent::store_replicated_agent_doc(*db, doc); };
  r->publish = agents->publish;
  return r;
}

}  // namespace wendro::daemon
