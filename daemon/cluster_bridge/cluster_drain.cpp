#include "daemon/cluster_bridge/cluster_drain.hpp"

#include "cluster/replication/replicator.hpp"
#include "util/within.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;

asio::awaitable<std::optional<std::size_t>> drain_cluster(std::shared_ptr<cluster::ClusterNode> node,
                                                          std::chrono::seconds limit) {
  const auto deadline = wendro::Clock::real().now_steady() + limit;
  auto& replicator = node->replicator();
  auto send_final_summaries_arg = replicator.send_final_summaries();
  auto peers = co_await within(limit, std::move(send_final_summaries_arg));
  if (!peers) co_return std::nullopt;
  // A summary only opens the exchange: the records a peer lacks go out after its digest.
  const auto left = std::max<std::chrono::steady_clock::duration>(deadline - wendro::Clock::real().now_steady(), {});
  if (!co_await replicator.wait_for_final_pushes(left)) co_return std::nullopt;
  co_return *peers;
}

}  // namespace wendro::daemon::cluster_bridge
