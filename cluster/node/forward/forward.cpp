// Forwarding a client request to the node that owns what it acts on, and waiting for the
// answer. The wait starts after the send; an answer, a time-out, or the node giving up on
// the peer (its slot dropped) ends it. Time-outs feed the transport's forward breaker.
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

// The usual short form of a duration: "30s", "1.5s", "250ms".
std::string duration_text(std::chrono::steady_clock::duration d) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(d).count();
  if (ms % 1000 == 0) return fmt::format("{}s", ms / 1000);
  if (ms >= 1000) return fmt::format("{}s", static_cast<double>(ms) / 1000.0);
  return fmt::format("{}ms", ms);
}

}  // namespace

asio::awaitable<Result<std::string>> ClusterNode::forward_to_peer(Uuid peer, std::string payload,
                                                                  std::chrono::steady_clock::duration timeout) {
  const Uuid request_id = Uuid::v4();
  auto slot = std::make_shared<ReplySlot<std::string>>();
  const auto sent_at = clock_->now_system();
  pending_forwards_.insert(request_id, PendingForward{peer, slot});
  PeerMessage request = PeerMessage::make(pm::ForwardedRequest{request_id, std::move(payload), kForwardHops});
  auto sent = co_await transport_->send_to_peer(peer, std::move(request));
  if (!sent) {
    pending_forwards_.take(request_id);
    co_return std::unexpected(std::move(sent.error()));
  }
  const auto now = clock_->now_steady();
  std::optional<Clock::SteadyTime> deadline;
  if (timeout < Clock::SteadyTime::max() - now) deadline = now + timeout;
  auto outcome = co_await slot->wait(*clock_, deadline);
  switch (outcome.end) {
    case ReplyEnd::Answered:
      transport_->note_forward_answered(peer);
      co_return std::move(*outcome.value);
    case ReplyEnd::Dropped:
      pending_forwards_.take(request_id);
      co_return std::unexpected(Error("peer disconnected before responding"));
    case ReplyEnd::TimedOut:
      break;
  }
  pending_forwards_.take(request_id);
  transport_->note_forward_timeout(peer, sent_at);
  co_return std::unexpected(Error(fmt::format("forwarded request to peer timed out after {}", duration_text(timeout))));
}

}  // namespace wendro::cluster
