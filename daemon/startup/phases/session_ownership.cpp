// The session ownership task of a cluster node: every period it tells the linked peers which
// sessions run here, so that a peer drops a record of this node's that it kept after missing
// the session's removal, and puts back into the cluster state the live sessions it lost.

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/cluster_bridge/sessions/mirror.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/phases/background_tasks.hpp"
#include "protocol/peer_message/replication_sessions.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

#ifdef WENDRO_TEST_HOOKS
// Removals of sessions that end here reach this node's state only: the peers keep the record,
// as a peer does that missed the removal.
class RemovalsKeptHere : public session::SessionCluster {
 public:
  RemovalsKeptHere(std::shared_ptr<session::SessionCluster> inner, std::weak_ptr<cluster::ClusterNode> node)
      : inner_(std::move(inner)), node_(std::move(node)) {}
  Uuid local_node_id() const override { return inner_->local_node_id(); }
  std::optional<Known> session_record(const Uuid& session_id) const override { return inner_->session_record(session_id); }
  void gossip(session::SessionMutation mutation) override {
    if (mutation.kind != session::SessionMutation::Kind::Removed) return inner_->gossip(std::move(mutation));
    if (auto node = node_.lock()) node->state().apply_mutation(PeerMessage::make(peer_message::SessionRemoved{mutation.session_id}));
  }

 private:
  std::shared_ptr<session::SessionCluster> inner_;
  std::weak_ptr<cluster::ClusterNode> node_;
};

// Tests set the period in milliseconds (WENDRO_TEST_OWNERSHIP_EVERY_MS), and may have the peers
// miss this node's session removals (WENDRO_TEST_KEEP_REMOVALS_HERE).
void apply_test_hooks(UpkeepPeriods& periods, SessionManager& sessions, const std::shared_ptr<cluster::ClusterNode>& node) {
  if (const char* every = std::getenv("WENDRO_TEST_OWNERSHIP_EVERY_MS"); every && *every) {
    if (const long ms = std::strtol(every, nullptr, 10); ms > 0) periods.ownership_every = std::chrono::milliseconds(ms);
  }
  if (const char* keep = std::getenv("WENDRO_TEST_KEEP_REMOVALS_HERE"); keep && *keep) {
    if (auto inner = sessions.cluster()) sessions.set_cluster(std::make_shared<RemovalsKeptHere>(std::move(inner), node));
  }
}
#endif

}  // namespace

void start_session_ownership_task(asio::any_io_executor ex, const std::shared_ptr<SessionManager>& sessions,
                                  const std::shared_ptr<cluster::ClusterNode>& node, UpkeepPeriods periods) {
  if (!sessions || !node) return;
#ifdef WENDRO_TEST_HOOKS
  apply_test_hooks(periods, *sessions, node);
#endif
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  node->on_stop([stopped] { stopped->store(true); });
  // Weak handles: a pass after the stop finds the node or the sessions gone and ends the task,
  // and the task keeps neither alive while the loop winds down.
  std::weak_ptr<SessionManager> weak_sessions = sessions;
  std::weak_ptr<cluster::ClusterNode> weak_node = node;
  SessionOwnershipHooks hooks{
      .live_session_ids =
          [weak_sessions] {
            auto live = weak_sessions.lock();
            return live ? live->live_session_ids() : std::vector<std::string>{};
          },
      // The list is taken for each link as the announcement is queued there, never before.
      .announce =
          [weak_node](const std::function<std::vector<std::string>()>& live_session_ids) {
            if (auto n = weak_node.lock()) cluster_bridge::announce_owned_sessions(*n, live_session_ids);
          },
      .reassert_live_sessions =
          [weak_sessions] {
            if (auto live = weak_sessions.lock()) cluster_bridge::reassert_owned_sessions(*live);
          },
      .running = [stopped, weak_sessions,
                  weak_node] { return !stopped->load() && !weak_sessions.expired() && !weak_node.expired(); },
  };
  cluster_bridge::session_cluster_log().debug("session ownership announcements started",
                                              {kv("every_ms", periods.ownership_every.count())});
  spawn_logged(ex, "session ownership", [hooks = std::move(hooks), periods]() -> asio::awaitable<void> {
    co_await session_ownership_task(hooks, periods);
  });
}

}  // namespace wendro::daemon
