/*
 * Answers with a node's metrics samples, taken from this daemon's ring or asked of a cluster peer.
 * The peer gets the request as JSON, and the messages it answers with are passed on as they are. A
 * failure on the way is logged and ends in an empty series.
 */
#include "daemon/node_admin/host/metrics_history.hpp"

#include "daemon/node_admin/host/metrics.hpp"
#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "protocol/server_message/node/inspection.hpp"
#include "util/log/log.hpp"

namespace wendro::daemon::node_admin {

namespace {

const log::Log& log() {
  static const log::Log l("wendro_daemon::server::cluster_handlers");
  return l;
}

std::vector<ServerMessage> series(Uuid node_id, std::vector<NodeMetricsSample> samples = {}) {
  return {ServerMessage::make(server_message::NodeMetricsHistory{.node_id = node_id, .samples = std::move(samples)})};
}

}  // namespace

boost::asio::awaitable<std::vector<ServerMessage>> serve_node_metrics_history(const NodeAdminServices& services,
                                                                               Uuid node_id) {
  const auto own = services.cluster ? services.cluster->local_node() : std::nullopt;
  // Outside a cluster, or while this node has no id, it answers for itself whatever id was asked,
  // and the reply carries the asked id.
  if (!services.cluster || !own || *own == node_id) {
    if (!services.host_metrics) co_return series(node_id);
    co_return series(node_id, host_metrics_snapshot(*services.host_metrics));
  }
  const std::string request = to_json(ClientMessage::make(client_message::GetNodeMetricsHistory{node_id}));
  auto answer = co_await services.cluster->forward_to_peer(node_id, request, kMetricsForwardTimeout);
  if (!answer) {
    log().debug("failed to reach peer for metrics history",
                {log::kv("peer", node_id.to_string()), log::kv("error", answer.error().chain().front())});
    co_return series(node_id);
  }
  // An unreadable answer is logged as a warning, an unreachable peer only at debug level; the
  // client sees the same empty series for both.
  auto replies = read_server_message_list(*answer);
  if (!replies) {
    log().warn("failed to parse peer NodeMetricsHistory response", {log::kv("error", replies.error().chain().front())});
    co_return series(node_id);
  }
  co_return std::move(*replies);
}

}  // namespace wendro::daemon::node_admin
