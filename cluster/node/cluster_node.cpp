/*
 * Builds a cluster node, starts and stops it, and keeps its small shared tables. `create` wires
 * the parts in order of need: the node first, as its events feed the transport, then the state and
 * the replicator that joins state and transport. `start` then spawns the two tasks, each with its
 * own share of the node, and `stop` closes the channels they work on. The tables of activity,
 * names and pulls share `mutex_`, while stop callbacks and subscriptions have locks of their own.
 */
#include "cluster/node/cluster_node.hpp"

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/remote/agent_pulls.hpp"
#include "cluster/node/spawn_task.hpp"
#include "cluster/replication/replicator.hpp"
#include "cluster/state/cluster_state.hpp"
#include "cluster/state/session_lookup.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
// The initialisers read `options_`, not the moved-from parameter; this works because `options_` is
// declared before `clock_` and `events_` in the class.
ClusterNode::ClusterNode(Uuid node_id, ClusterNodeOptions options)
    : node_id_(node_id),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &Clock::real()),
      events_(std::make_shared<NodeEventChannel>(options_.event_capacity)) {}

ClusterNode::~ClusterNode() = default;

SessionOwnerLookup ClusterNode::session_owner(const Uuid& session_id) const {
  return cluster::session_owner(*state_, session_id);
}

Result<std::shared_ptr<ClusterNode>> ClusterNode::create(asio::any_io_executor executor, PeerTransportSettings settings,
                                                         ClusterNodeOptions options) {
  const Uuid id = settings.node_id;
  // The transport takes the node's clock unless its settings name one, so a clock given in the
  // options drives both.
  if (!settings.clock) settings.clock = options.clock;
  // The constructor is private, out of reach of `std::make_shared`. The shared pointer is also
  // what lets `start` call `shared_from_this`.
  auto node = std::shared_ptr<ClusterNode>(new ClusterNode(id, std::move(options)));
  auto transport = PeerTransport::create(std::move(executor), std::move(settings), node->transport_events());
  if (!transport) return std::unexpected(std::move(transport.error()));
  node->transport_ = std::move(*transport);
  std::vector<std::string> roster;
  // Flattens the peers into one address list: entries with two and one addresses give a roster of
  // three.
  for (const auto& entry : node->options_.configured_peers)
    roster.insert(roster.end(), entry.addresses.begin(), entry.addresses.end());
  node->transport_->expect_configured_dials(std::move(roster));
  node->state_ = std::make_shared<ClusterState>(id, node->clock_);
  node->replicator_ = Replicator::create(node->state_, node->transport_);
  // The callback lives in the transport, so it holds the state weakly; a strong share would keep
  // the state alive for as long as the transport keeps the callback.
  node->transport_->set_may_control([weak = std::weak_ptr<ClusterState>(node->state_)](const Uuid& peer) {
    auto state = weak.lock();
    return !state || state->may_control(peer);
  });
  return node;
}

// Repeated calls do nothing, and `started_` is not reset by `stop`, so a node that was started and
// stopped cannot be started again.
void ClusterNode::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
  }
  spawn_task(transport_->executor(), "cluster node event loop", run_node_events(shared_from_this()));
  spawn_task(transport_->executor(), "cluster node stream worker", run_stream_worker(shared_from_this()));
}

// The check and the push happen under one lock, so a callback is either in the list that `stop`
// takes or called here, never lost between the two. It runs after the lock is released and may
// therefore call `on_stop` itself.
void ClusterNode::on_stop(std::function<void()> stopped) {
  {
    std::lock_guard lock(stop_mutex_);
    if (!stopped_) {
      on_stop_.push_back(std::move(stopped));
      return;
    }
  }
  stopped();
}

// Callbacks run first, before any queue closes. The list is swapped out under the lock, so a
// second `stop` finds it empty and calls none again. Input already queued in `pty_input_` can
// still be drained, as only its sender side closes.
void ClusterNode::stop() {
  std::vector<std::function<void()>> told;
  {
    std::lock_guard lock(stop_mutex_);
    stopped_ = true;
    told.swap(on_stop_);
  }
  for (auto& f : told) f();
  queues_.close();
  events_->close_sender();
  pty_input_->close_sender();
  transport_->stop();
  std::map<Uuid, ProjectFileEntry> watches;
  {
    std::unique_lock lock(subscriptions_mutex_);
    for (auto& [id, entry] : output_subscriptions_) entry.channel->close();
    output_subscriptions_.clear();
    // Taken out under the lock but closed after it, so a sink's `close` may come back into the
    // node and take `subscriptions_mutex_` without a deadlock.
    watches.swap(project_file_subscribers_);
  }
  // The local watches of other nodes' projects end with the node.
  for (auto& [id, entry] : watches)
    if (entry.sink.close) entry.sink.close();
}

asio::awaitable<void> ClusterNode::raise(NodeEvent event) {
  // A bridge that is gone loses the event; everything done before raising it stays done.
  co_await events_->send(std::move(event));
}

asio::awaitable<void> ClusterNode::trigger_anti_entropy() { co_await queues_.push_anti_entropy_request(); }

std::shared_ptr<PtyInputChannel> ClusterNode::take_pty_input() {
  std::lock_guard lock(mutex_);
  if (pty_input_taken_) return nullptr;
  pty_input_taken_ = true;
  return pty_input_;
}

std::optional<NodeActivity> ClusterNode::peer_activity(const Uuid& peer) const {
  std::lock_guard lock(mutex_);
  auto it = peer_activity_.find(peer);
  if (it == peer_activity_.end()) return std::nullopt;
  return it->second.first;
}

std::optional<std::chrono::steady_clock::duration> ClusterNode::peer_activity_age(const Uuid& peer) const {
  const auto now = clock_->now_steady();
  std::lock_guard lock(mutex_);
  auto it = peer_activity_.find(peer);
  if (it == peer_activity_.end()) return std::nullopt;
  return now - it->second.second;
}

void ClusterNode::note_peer_activity(const Uuid& peer, NodeActivity activity) {
  const auto now = clock_->now_steady();
  std::lock_guard lock(mutex_);
  peer_activity_[peer] = {std::move(activity), now};
}

// Expired entries of every agent go first, which also keeps the map small; `emplace` then succeeds
// only if the agent has no recent pull. A refusal leaves the old time in place: with a 30 s
// interval, a pull at 0 s blocks one at 29 s, and one at 30 s is allowed.
bool ClusterNode::note_workspace_pull(const Uuid& agent_id) {
  const auto now = clock_->now_steady();
  std::lock_guard lock(mutex_);
  std::erase_if(recent_workspace_pulls_, [&](const auto& e) { return now - e.second >= kWorkspacePullInterval; });
  return recent_workspace_pulls_.emplace(agent_id, now).second;
}

std::optional<std::string> ClusterNode::display_name() const {
  std::lock_guard lock(mutex_);
  return display_name_;
}

// Passing no name clears the override, and `cluster_info` falls back to the transport's metadata.
void ClusterNode::set_display_name(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  display_name_ = std::move(name);
}

}  // namespace wendro::cluster
