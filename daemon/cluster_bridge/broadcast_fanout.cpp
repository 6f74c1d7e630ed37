#include "daemon/cluster_bridge/broadcast_fanout.hpp"

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

#include "cluster/link/peer_transport.hpp"
#include "cluster/state/cluster_state.hpp"
#include "daemon/server/async_queue.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;

bool peer_takes_broadcasts(const cluster::ClusterState& state, const Uuid& self, const Uuid& peer) {
  return state.scope_allows(self, peer) && state.may_control(peer);
}

asio::awaitable<void> cluster_broadcast_fanout(std::shared_ptr<cluster::ClusterNode> node, Uuid self,
                                               std::vector<FanoutSource> sources) {
  if (sources.empty()) co_return;
  // One wake-up slot for every source: a send between a poll and the wait is never missed.
  auto wake = std::make_shared<server::AsyncQueue<char>>(1);
  // The node's stop ends the task (the waiting wake-up would otherwise keep it alive forever).
  node->on_stop([wake] { wake->close(); });
  for (auto& source : sources) source.set_waker([wake] { (void)wake->try_push(0); });
  std::vector<std::size_t> order(sources.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::minstd_rand shuffle_random(std::random_device{}());
  using Kind = FanoutSource::Polled::Kind;
  for (;;) {
    std::shuffle(order.begin(), order.end(), shuffle_random);
    bool took = false;
    for (std::size_t i : order) {
      auto polled = sources[i].poll();
      if (polled.kind == Kind::empty) continue;
      took = true;
      if (polled.kind == Kind::closed) co_return;
      if (polled.kind == Kind::lagged) break;
      // Which peers get it is settled before the sends; the link table is never held across one.
      std::set<Uuid> takers;
      for (const auto& peer : node->transport().linked_peers())
        if (peer_takes_broadcasts(node->state(), self, peer)) takers.insert(peer);
      if (takers.empty()) break;
      std::function<bool(const Uuid&)> accepts = [takers = std::move(takers)](const Uuid& peer) { return takers.contains(peer); };
      PeerMessage message = std::move(*polled.message);
      co_await node->transport().broadcast_to_peers(std::move(message), std::move(accepts));
      break;
    }
    if (took) continue;
    if (!co_await wake->pop()) co_return;
  }
}

}  // namespace wendro::daemon::cluster_bridge
