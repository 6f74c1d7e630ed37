// Telling a node that asked for a session this node does not serve.
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;
namespace {

const log::Log kLog("wendro_cluster::node");

}  // namespace

asio::awaitable<void> report_missing_session(std::shared_ptr<ClusterNode> node, Uuid requester, Uuid session_id) {
  PeerMessage m = PeerMessage::make(pm::SessionNotFound{session_id});
  if (requester == node->node_id()) {
    NodeEvent event{.kind = NodeEventKind::SessionNotFound, .peer = requester, .message = std::move(m)};
    co_await node->raise(std::move(event));
    co_return;
  }
  auto sent = co_await node->transport().send_critical(requester, std::move(m));
  if (!sent) {
    const std::string error = sent.error().message();
    kLog.debug("could not report a missing session to the requesting peer",
               {log::kv("peer", requester.to_string()), log::kv("session_id", session_id.to_string()),
                log::kv("error", error)});
  }
}

}  // namespace wendro::cluster
