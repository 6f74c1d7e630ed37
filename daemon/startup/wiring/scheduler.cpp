/*
 * Builds the task scheduler and the sender of scheduled messages from the server state and sets
 * both running. make_scheduler gives a scheduler without a cluster identity; start_scheduler
 * restores its tasks and starts it, and start_task_failover adds the node id and the peers once a
 * cluster node exists. make_scheduled_sends prepares the services that start_scheduled_send_loop
 * works with. The cluster closures look the node up at each call, so they follow one that starts
 * after the scheduler was built.
 */
#include "daemon/startup/wiring/scheduler.hpp"

#include "daemon/startup/agents/internal_requests.hpp"
#include "protocol/server_message/auth.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/agent/requests.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/scheduler/failover/sync.hpp"
#include "daemon/scheduler/scheduled_send/loop.hpp"
#include "daemon/scheduler/runs/session_shells.hpp"
#include "util/run_blocking.hpp"
#include "daemon/flags/features.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/db/projects/projects.hpp"

namespace wendro::daemon {

namespace {

// Fail-over's view of the cluster node: its linked peers and its forwarded requests.
class ClusterFailoverPeers final : public scheduler::ClusterPeers {
 public:
  // The node must not be null, because the methods use it unchecked; start_task_failover tests it
  // before building this object.
  explicit ClusterFailoverPeers(std::shared_ptr<cluster::ClusterNode> node) : node_(std::move(node)) {}
  std::vector<Uuid> linked_peers() const override {
    auto linked = node_->transport().linked_peers();
    return {linked.begin(), linked.end()};
  }
  boost::asio::awaitable<Result<std::string>> forward_to_peer(const Uuid& peer, std::string request_json,
                                                              std::chrono::seconds timeout) override {
    co_return co_await node_->forward_to_peer(peer, std::move(request_json), timeout);
  }

 private:
  std::shared_ptr<cluster::ClusterNode> node_;
};

}  // namespace

std::shared_ptr<scheduler::Scheduler> make_scheduler(const std::shared_ptr<ServerState>& state,
                                                     const config::DaemonConfig& settings) {
  // Both are needed to build the session shells below. A caller gets null without them, and
  // start_task_failover returns early when the state has no scheduler.
  if (!state->sessions || !state->blocking) return nullptr;
  scheduler::SchedulerDeps deps;
  deps.sessions = scheduler::session_manager_shells(state->sessions, *state->blocking, state->db);
  deps.db = state->db;
  deps.blocking = state->blocking;
  deps.loop = state->session_loop;
  deps.default_run_as = state->default_session_user;
  // The cluster id comes with the cluster node's start (`start_task_failover`); until then
  // failover sets are refused and agent task agents are not pinned.
  (void)settings;
  // The state holds a scheduler, so a strong pointer in the scheduler's own closures would make a
  // cycle and neither would be freed.
  std::weak_ptr<ServerState> weak_state = state;
  deps.cluster_members = [weak_state]() -> std::optional<std::set<Uuid>> {
    auto st = weak_state.lock();
    if (!st || !st->cluster_node) return std::nullopt;
    auto info = st->cluster_node->cluster_info();
    // The node counts itself: node A with peers B and C gives {A, B, C}. Outside a cluster the
    // answer is nullopt, not a set of one.
    std::set<Uuid> members{info.node_id};
    for (const auto& peer : info.peers) members.insert(peer.id);
    return members;
  };
  deps.may_see_node_tasks = [weak_state](const Uuid& node) {
    auto st = weak_state.lock();
    // Without a cluster there is no scope to check, so tasks are visible whatever node they name.
    if (!st || !st->cluster_node) return true;
    return st->cluster_node->state().scope_allows(st->cluster_node->node_id(), node);
  };
  deps.find_project = [projects = state->projects, lock = state->projects_lock](const Uuid& id) -> std::optional<Project> {
    if (!projects || !lock) return std::nullopt;
    std::shared_lock guard(*lock);
    auto found = projects->find(id.to_string());
    if (found == projects->end()) return std::nullopt;
    Project p;
    p.id = id;
    p.name = found->second.name;
    p.working_dir = found->second.working_dir;
    p.run_as_users = found->second.run_as_users;
    // A node_id that does not parse leaves p.node_id at its default; the project is still found.
    if (found->second.node_id)
      if (auto node = Uuid::parse(*found->second.node_id)) p.node_id = *node;
    return p;
  };
  return scheduler::Scheduler::create(std::move(deps));
}

std::shared_ptr<const scheduler::ScheduledSendServices> make_scheduled_sends(const std::shared_ptr<ServerState>& state) {
  auto s = scheduler::make_scheduled_send_services(state->session_loop);
  s->db = state->db;
  s->sessions = state->sessions;
  s->blocking = state->blocking;
  // A plain pointer into the broadcasts, which does not own them: they must outlive these
  // services.
  if (state->broadcasts) s->agent_events = &state->broadcasts->agent_events;
  // The weak pointer is taken now, so state->agents must be filled before this call. The route is
  // different: it is asked for at each send and may be installed later.
  std::weak_ptr<const agent::AgentServices> agents = state->agents;
  s->send_to_agent = [agents, internal = state->internal_agent_requests](
                         const Uuid& agent_id, const std::string& text) -> boost::asio::awaitable<Result<void>> {
    client_message::SendAgentMessage message;
    message.agent_id = agent_id;
    message.text = text;
    if (auto route = internal ? internal->get() : nullptr) {
      // In a cluster the message goes where a client's would: the node that serves the agent.
      ClientMessage request = ClientMessage::make(std::move(message));
      auto replies = co_await (*route)(std::move(request));
      // The first error reply fails the send with its message. Replies without an error, or no
      // replies, count as success.
      for (const auto& reply : replies)
        if (const auto* error = reply.get<server_message::Error>()) co_return fail(error->message);
      co_return Result<void>{};
    }
    auto services = agents.lock();
    if (!services) co_return fail("agent messages are not available on this node");
    // The message is still whole here, because the branch that moves from it always returns.
    co_return co_await agent::handle_send_agent_message(services, message);
  };
  return s;
}

void start_scheduled_send_loop(const boost::asio::any_io_executor& executor,
                               const std::shared_ptr<const scheduler::ScheduledSendServices>& services) {
  if (!services) return;
  spawn_logged(executor, "scheduled send loop",
               [services]() -> boost::asio::awaitable<void> { co_await scheduler::scheduled_send_loop(services); });
}

void start_task_failover(const std::shared_ptr<ServerState>& state) {
  if (!state->scheduler || !state->cluster_node) return;
  // The node id and the peers are set before the sync starts, so it begins with a scheduler that
  // already knows its cluster.
  state->scheduler->set_cluster_node(state->cluster_node->node_id());
  auto peers = std::make_shared<ClusterFailoverPeers>(state->cluster_node);
  state->scheduler->set_cluster_peers(peers);
  std::weak_ptr<config::FeatureService> features = state->features;
  scheduler::start_task_failover_sync(state->scheduler, std::move(peers), [features] {
    // Asked anew at each call, so switching the feature takes effect without a restart. Once the
    // feature service is gone the answer is false.
    auto f = features.lock();
    return f && f->feature_enabled(config::KnownFeature::tasks_failover);
  });
}

boost::asio::awaitable<void> start_scheduler(const std::shared_ptr<scheduler::Scheduler>& scheduler,
                                                         boost::asio::thread_pool& blocking) {
  // The restore runs on the blocking pool so that the loop stays free. Capturing by reference
  // works because this coroutine is suspended until it is done; the caller must keep both
  // arguments alive as long.
  auto restored = co_await run_blocking(blocking, [&] { return scheduler->restore_tasks_from_db(); });
  if (!restored) {
    static const Log log("wendro_daemon");
    log.warn("failed to restore tasks from database", {kv("error", restored.error().to_string())});
  }
  // Also reached after a failed restore, which is only logged. The scheduler starts last, when the
  // restore and this step are over.
  co_await scheduler->end_interrupted_sessions();
  scheduler->start();
}

}  // namespace wendro::daemon
