#pragma once
// The daemon events every other node hears about (task and run changes, report changes, the
// forges' published snapshots, factory snapshots, agent-idle notices): one task takes them
// from their broadcast channels and offers each, as its peer message, to every linked peer that
// may receive records from this node and that this node may control. The kinds are lossy: a
// peer whose lane is full misses the event, and a later event or snapshot replaces it.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cluster/node/cluster_node.hpp"
#include "daemon/core/broadcast.hpp"
#include "protocol/peer_message/peer_message.hpp"

namespace wendro::daemon::cluster_bridge {

// One subscribed channel, its events already turned into peer messages.
struct FanoutSource {
  struct Polled {
    enum class Kind { message, empty, lagged, closed };
    Kind kind = Kind::empty;
    std::optional<PeerMessage> message;
  };
  std::function<Polled()> poll;
  // Installs the wake-up called after each send on the channel and on its close.
  std::function<void(std::function<void()>)> set_waker;
};

// The events a receiver takes from now on, each turned with `to_message`.
template <class T>
FanoutSource fanout_receiver(typename Broadcast<T>::Receiver receiver, std::function<PeerMessage(const T&)> to_message) {
  auto rx = std::make_shared<typename Broadcast<T>::Receiver>(std::move(receiver));
  using Kind = typename Broadcast<T>::Received::Kind;
  FanoutSource source;
  source.poll = [rx, to_message = std::move(to_message)]() -> FanoutSource::Polled {
    auto got = rx->try_recv();
    switch (got.kind) {
      case Kind::message: return {FanoutSource::Polled::Kind::message, to_message(*got.message)};
      case Kind::lagged: return {FanoutSource::Polled::Kind::lagged, std::nullopt};
      case Kind::closed: return {FanoutSource::Polled::Kind::closed, std::nullopt};
      case Kind::empty: break;
    }
    return {};
  };
  source.set_waker = [rx](std::function<void()> wake) { rx->set_waker(std::move(wake)); };
  return source;
}

// Subscribes now (events sent before are not seen), turning each event with `to_message`.
template <class T>
FanoutSource fanout_source(const Broadcast<T>& channel, std::function<PeerMessage(const T&)> to_message) {
  return fanout_receiver<T>(channel.subscribe(), std::move(to_message));
}

// Whether `peer` is offered this node's broadcasts: it may receive records from this node
// (no restricted scope leaves it out) and this node may control it.
bool peer_takes_broadcasts(const cluster::ClusterState& state, const Uuid& self, const Uuid& peer);

// Until one of the sources closes (its owner is gone) or the node stops: each event in turn, the next taken only
// after the previous fan-out ended. Sources with events waiting are taken in a random order; a
// lagging source loses the skipped events silently.
boost::asio::awaitable<void> cluster_broadcast_fanout(std::shared_ptr<cluster::ClusterNode> node, Uuid self,
                                                      std::vector<FanoutSource> sources);

}  // namespace wendro::daemon::cluster_bridge
