#include "daemon/cluster_bridge/sessions/peer_pty_input.hpp"

#include <map>
#include <utility>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session/session.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;

namespace {

// The claims each typing node was last told, by session and connection: a connection that
// goes on typing into a session it lost is told once per change of holder, not per keystroke.
class ClaimCorrections {
 public:
  bool first_for(const Uuid& session_id, const std::string& connection_id, const std::optional<std::string>& claim_id) {
    if (told_.size() > kMaxRemembered) told_.clear();
    auto [it, inserted] = told_.try_emplace({session_id, connection_id}, claim_id);
    if (inserted) return true;
    if (it->second == claim_id) return false;
    it->second = claim_id;
    return true;
  }

 private:
  static constexpr std::size_t kMaxRemembered = 1024;
  std::map<std::pair<Uuid, std::string>, std::optional<std::string>> told_;
};

// Input refused because another connection holds the claim: the typing node's copy showed the
// old holder (a take-over it has not heard of yet). It is sent the claim as it stands here, so
// that its copy is right again and its clients are told who holds the session now.
boost::asio::awaitable<void> correct_sender_claim(const std::shared_ptr<cluster::ClusterNode>& node, const Uuid& sender,
                                                  const session::Session& session) {
  const SessionInfo info = session.info();
  PeerMessage claimed = PeerMessage::make(pm::PeerSessionClaimed{.session_id = info.id,
                                                                 .claimed_by = info.claimed_by,
                                                                 .claim_id = info.claim_id,
                                                                 .claim_holder = info.claim_holder});
  if (sender == node->node_id()) {
    cluster::NodeEvent event{.kind = cluster::NodeEventKind::PeerSessionClaimed, .peer = sender, .message = std::move(claimed)};
    co_await node->raise(std::move(event));
    co_return;
  }
  auto sent = co_await node->transport().send_critical(sender, std::move(claimed));
  if (!sent)
    bridge_log().debug("PeerSendPtyInput: could not tell the sender who holds the claim",
                       {kv("peer", sender.to_string()), kv("error", sent.error().to_string())});
}

}  // namespace

boost::asio::awaitable<void> apply_peer_pty_input(std::shared_ptr<cluster::PtyInputChannel> input,
                                                  std::shared_ptr<SessionManager> sessions,
                                                  std::shared_ptr<cluster::ClusterNode> node) {
  ClaimCorrections corrections;
  while (auto item = co_await input->receive()) {
    const std::string id_text = item->session_id.to_string();
    bridge_log().event(log::Level::trace, "PeerSendPtyInput: direct input from peer",
                       {kv("session_id", id_text), kv("data_len", item->data.size())});
    auto written = session::send_claimed_pty_input(*sessions, item->session_id, std::move(item->data), item->connection_id);
    if (written) continue;
    bridge_log().warn("PeerSendPtyInput: write failed", {kv("session_id", id_text), kv("connection_id", item->connection_id),
                                                         kv("error", written.error().to_string())});
    auto session = sessions->find_session(item->session_id);
    if (!session) {
      co_await cluster::report_missing_session(node, item->sender, item->session_id);
      continue;
    }
    if (written.error().to_string() != session::kReadOnly) continue;
    if (corrections.first_for(item->session_id, item->connection_id, session->info().claim_id))
      co_await correct_sender_claim(node, item->sender, *session);
  }
}

}  // namespace wendro::daemon::cluster_bridge
