#include "daemon/cluster_bridge/sessions/peer_pty_input.hpp"

#include "cluster/node/cluster_node.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::cluster_bridge {

boost::asio::awaitable<void> apply_peer_pty_input(std::shared_ptr<cluster::PtyInputChannel> input,
                                                  std::shared_ptr<SessionManager> sessions,
                                                  std::shared_ptr<cluster::ClusterNode> node) {
  while (auto item = co_await input->receive()) {
    const std::string id_text = item->session_id.to_string();
    bridge_log().event(log::Level::trace, "PeerSendPtyInput: direct input from peer",
                       {kv("session_id", id_text), kv("data_len", item->data.size())});
    auto written = session::send_claimed_pty_input(*sessions, item->session_id, std::move(item->data), item->connection_id);
    if (written) continue;
    bridge_log().warn("PeerSendPtyInput: write failed", {kv("session_id", id_text), kv("connection_id", item->connection_id),
                                                         kv("error", written.error().to_string())});
    if (sessions->find_session(item->session_id)) continue;
    co_await cluster::report_missing_session(node, item->sender, item->session_id);
  }
}

}  // namespace wendro::daemon::cluster_bridge
