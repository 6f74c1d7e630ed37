// Remote output subscriptions on the watching node: a local channel under a fresh subscriber
// id, fed by the streaming worker with what the session's owner streams to that id.
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "cluster/node/spawn_task.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
namespace {

const log::Log kLog("wendro_cluster::node");

}  // namespace

// The entry goes into the map before the owner hears of the subscription, so the first chunk that
// comes back already finds its channel. The caller ends the subscription through
// unsubscribe_remote_output with the returned id; dropping the receiver alone leaves the entry in
// the map.
asio::awaitable<Result<ClusterNode::OutputSubscription>> ClusterNode::subscribe_remote_output(
    std::optional<std::uint64_t> from_seq, Uuid session_id, Uuid owner) {
  const Uuid subscriber_id = Uuid::v4();
  auto channel = OutputBroadcast::create();
  // Taken before the entry is visible: publish drops a chunk while the channel has no receiver,
  // and a receiver starts at the chunks published after it.
  OutputReceiver receiver = channel->subscribe();
  {
    std::unique_lock lock(subscriptions_mutex_);
    output_subscriptions_.insert_or_assign(subscriber_id, OutputEntry{channel, owner, session_id});
  }
  PeerMessage subscribe = PeerMessage::make(pm::SubscribeOutput{subscriber_id, session_id, from_seq});
  if (owner == node_id_) {
    // The session runs here: the bridge serves it with this node as the requester.
    NodeEvent event{.kind = NodeEventKind::RemoteSubscribeOutput, .peer = node_id_, .message = std::move(subscribe)};
    co_await raise(std::move(event));
    co_return OutputSubscription{subscriber_id, std::move(receiver)};
  }
  auto sent = co_await transport_->send_critical(owner, std::move(subscribe));
  if (!sent) {
    // The owner was not reached, so the entry is taken out again; the caller gets the error and
    // never learns the id.
    std::unique_lock lock(subscriptions_mutex_);
    output_subscriptions_.erase(subscriber_id);
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return OutputSubscription{subscriber_id, std::move(receiver)};
}

bool ClusterNode::deliver_local_output(const Uuid& subscriber_id, std::uint64_t seq, std::string data) {
  std::shared_lock lock(subscriptions_mutex_);
  auto it = output_subscriptions_.find(subscriber_id);
  if (it == output_subscriptions_.end()) return false;
  return it->second.channel->publish(OutputChunk{seq, std::move(data)});
}

// A chunk counts only if it comes from the node the subscription was opened with; another peer
// naming the same id gets false, as for an unknown id. The shared lock is enough, since the map is
// only read and the channel guards its own state.
bool ClusterNode::deliver_peer_output(const Uuid& sender, const Uuid& subscriber_id, std::uint64_t seq, std::string data) {
  std::shared_lock lock(subscriptions_mutex_);
  auto it = output_subscriptions_.find(subscriber_id);
  if (it == output_subscriptions_.end() || it->second.owner != sender) return false;
  return it->second.channel->publish(OutputChunk{seq, std::move(data)});
}

bool ClusterNode::has_output_subscription(const Uuid& subscriber_id) const {
  std::shared_lock lock(subscriptions_mutex_);
  return output_subscriptions_.contains(subscriber_id);
}

// Ends each subscription held here for the session, with `text` as its last chunk. The result
// counts those whose channel took that chunk: with three matching entries of which one has lost
// its receiver, it is 2, yet all three are erased.
std::size_t ClusterNode::end_output_subscriptions_of(const Uuid& session_id, std::uint64_t seq, const std::string& text) {
  std::size_t reached = 0;
  std::unique_lock lock(subscriptions_mutex_);
  for (auto it = output_subscriptions_.begin(); it != output_subscriptions_.end();) {
    if (it->second.session_id != session_id) {
      ++it;
      continue;
    }
    if (it->second.channel->publish(OutputChunk{seq, text})) ++reached;
    // Comes after the publish, since a closed channel takes no chunk.
    it->second.channel->close();
    it = output_subscriptions_.erase(it);
  }
  return reached;
}

void ClusterNode::unsubscribe_remote_output(const Uuid& subscriber_id) {
  {
    std::unique_lock lock(subscriptions_mutex_);
    auto it = output_subscriptions_.find(subscriber_id);
    // An id already gone ends here, so a repeated call sends nothing to the peers.
    if (it == output_subscriptions_.end()) return;
    it->second.channel->close();
    output_subscriptions_.erase(it);
  }
  // Every peer in turn, each awaited (the kind's class), in a task of its own.
  spawn_task(transport_->executor(), "unsubscribe remote output",
             [transport = transport_, subscriber_id]() -> asio::awaitable<void> {
               for (const auto& peer : transport->linked_peers()) {
                 PeerMessage m = PeerMessage::make(pm::UnsubscribeOutput{subscriber_id});
                 auto sent = co_await transport->send_to_peer(peer, std::move(m));
                 if (!sent) {
                   const std::string error = sent.error().message();
                   kLog.debug("could not tell a peer an output subscription ended",
                              {log::kv("peer", peer.to_string()), log::kv("error", error)});
                 }
               }
             });
}

}  // namespace wendro::cluster
