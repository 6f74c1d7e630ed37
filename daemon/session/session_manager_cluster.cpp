#include "daemon/session/session_manager.hpp"

// The manager's part in the cluster: which sessions this node owns, the session updates and
// removals it gossips, and the task that forwards queued removals.

#include <mutex>

#include "daemon/core/logging.hpp"
#include "daemon/server/async_queue.hpp"

namespace wendro::daemon {

namespace {

const Log& cluster_log() {
  static const Log log("wendro_daemon::session::cluster");
  return log;
}

}  // namespace

// ---- Ownership and announcements.

void SessionManager::mark_live_owned(const Uuid& id) {
  std::unique_lock lock(live_owned_mutex_);
  live_owned_.insert(id);
}

void SessionManager::unmark_live_owned(const Uuid& id) {
  std::unique_lock lock(live_owned_mutex_);
  live_owned_.erase(id);
}

bool SessionManager::is_live_owned(const Uuid& id) const {
  std::shared_lock lock(live_owned_mutex_);
  return live_owned_.contains(id);
}

bool SessionManager::is_owned_here(const Uuid& id) const {
  auto node = cluster();
  if (!node) return true;
  auto known = node->session_record(id);
  return known && known->owner && *known->owner == node->local_node_id();
}

void SessionManager::set_cluster(std::shared_ptr<session::SessionCluster> cluster) {
  std::unique_lock lock(cluster_mutex_);
  cluster_ = std::move(cluster);
}

std::shared_ptr<session::SessionCluster> SessionManager::cluster() const {
  std::shared_lock lock(cluster_mutex_);
  return cluster_;
}

void SessionManager::broadcast_session_update(session::SessionMutation mutation) {
  auto node = cluster();
  if (!node) return;
  const auto local = node->local_node_id();
  using Kind = session::SessionMutation::Kind;
  switch (mutation.kind) {
    case Kind::Created:
      if (!mutation.session.node_id) mutation.session.node_id = local;
      mutation.session.generation = next_generation();
      break;
    case Kind::Updated:
      // Only the node that runs a session advances its generation; an update made elsewhere
      // carries the owner's current stamp, so it can neither take the session nor overtake it.
      if (session_is_live(mutation.session.info.id)) {
        if (!mutation.session.node_id) mutation.session.node_id = local;
        mutation.session.generation = next_generation();
      } else if (auto known = node->session_record(mutation.session.info.id)) {
        mutation.session.node_id = known->owner;
        mutation.session.generation = known->generation;
      }
      break;
    case Kind::Removed:
      break;
  }
  node->gossip(std::move(mutation));
}

void SessionManager::announce_session_updated(const session::Session& s) {
  auto snapshot = s.with_state([](const session::SessionState& st) {
    return SessionSnapshot{.info = st.info, .output_history = session::tail_lines(st.output_history)};
  });
  broadcast_session_update({.kind = session::SessionMutation::Kind::Updated, .session = std::move(snapshot), .session_id = s.id()});
}

void SessionManager::announce_session_removed(const Uuid& id) {
  broadcast_session_update({.kind = session::SessionMutation::Kind::Removed, .session_id = id});
}

void SessionManager::forward_removal(const Uuid& id) {
  if (auto node = cluster()) {
    cluster_log().debug("gossiping session removal", {kv("session_id", id.to_string())});
    node->gossip({.kind = session::SessionMutation::Kind::Removed, .session_id = id});
  }
}

boost::asio::awaitable<void> SessionManager::run_removal_forwarder(std::shared_ptr<TaskGate> gate,
                                                                   std::shared_ptr<server::AsyncQueue<Uuid>> queue) {
  while (auto id = co_await queue->pop()) {
    std::lock_guard lock(gate->mutex);
    if (!gate->owner) co_return;
    gate->owner->forward_removal(*id);
  }
}

}  // namespace wendro::daemon
