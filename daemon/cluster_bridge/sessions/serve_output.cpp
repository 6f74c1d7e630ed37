#include "daemon/cluster_bridge/sessions/serve_output.hpp"

#include <limits>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/session/session.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/peer_message/streams.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;
using Received = Broadcast<session::OutputChunk>::Received;

namespace {

bool is_marker(std::string_view data) { return session::is_status_marker(data) || session::is_resize_marker(data); }

// A frame carried as a status line: "__STATUS__:" and the message's JSON.
std::string status_frame(const ServerMessage& message) { return std::string(session::kStatusPrefix) + to_json(message); }

// Holds the node weakly, as the stream holds the bridge: a node that is gone fails the delivery.
DeliverFrame deliver_to(const std::shared_ptr<ClusterBridge>& services, Uuid requester, Uuid subscriber_id) {
  std::weak_ptr<cluster::ClusterNode> weak = services->node;
  if (requester == services->node->node_id()) {
    return [weak, subscriber_id](std::uint64_t seq, std::string data) -> asio::awaitable<Delivery> {
      auto node = weak.lock();
      co_return node && node->deliver_local_output(subscriber_id, seq, std::move(data)) ? Delivery::delivered
                                                                                         : Delivery::failed;
    };
  }
  return [weak, requester, subscriber_id](std::uint64_t seq, std::string data) -> asio::awaitable<Delivery> {
    auto node = weak.lock();
    if (!node) co_return Delivery::failed;
    PeerMessage out = PeerMessage::make(pm::SessionOutput{subscriber_id, seq, std::move(data)});
    auto sent = co_await node->transport().send_unless_dropped(requester, std::move(out));
    if (!sent) co_return Delivery::failed;
    co_return *sent ? Delivery::delivered : Delivery::dropped;
  };
}

// The replay after `from_seq`: the chunks (status lines for plain output), or the newest
// sequence number when the ring no longer reaches back; none when the session is gone.
struct ReplayRead {
  std::vector<session::OutputChunk> chunks;
  std::optional<std::uint64_t> gap_last_seq;
};
std::optional<ReplayRead> read_replay(SessionManager& sessions, const Uuid& id, std::uint64_t from_seq) {
  auto session = sessions.find_session(id);
  if (!session) return std::nullopt;
  session::Replay replay = session->with_state([&](session::SessionState&) {
    auto& shared = *session->output().ring;
    std::lock_guard ring_lock(shared.mutex);
    return session::frames_after(shared.ring, from_seq);
  });
  if (auto* resync = std::get_if<session::Resync>(&replay)) return ReplayRead{.gap_last_seq = resync->last_seq};
  return ReplayRead{.chunks = std::move(std::get<std::vector<session::OutputChunk>>(replay))};
}

// Tells the subscriber the session is not here: a peer learns it as `session_not_found`, this
// node's own streams end with a `session_lost` frame.
asio::awaitable<void> report_absent(std::shared_ptr<ClusterBridge> services, Uuid requester,
                                    const pm::SubscribeOutput& request, const Error& error) {
  bridge_log().warn("RemoteSubscribeOutput: session not found",
                    {kv("session_id", request.session_id.to_string()),
                     kv("subscriber_id", request.subscriber_id.to_string()), kv("error", error.to_string())});
  auto& node = *services->node;
  if (requester != node.node_id()) {
    co_await cluster::report_missing_session(services->node, requester, request.session_id);
    co_return;
  }
  end_missing_session_streams(node, node.node_id(), request.session_id);
}

std::uint64_t newest_seq(SessionManager& sessions, const Uuid& id, std::uint64_t fallback) {
  auto session = sessions.find_session(id);
  return session ? session->output().output_seq->load() : fallback;
}

// The subscriber misses output: a peer is sent `session_resync_required`, this node's own
// subscription the `resync_required` status frame.
asio::awaitable<void> ask_resync(std::shared_ptr<ClusterBridge> services, Uuid requester,
                                 const pm::SubscribeOutput& request, std::uint64_t last_seq) {
  pm::SessionResyncRequired resync{request.subscriber_id, request.session_id, last_seq};
  auto& node = *services->node;
  if (requester == node.node_id()) {
    deliver_resync_required(node, resync);
    co_return;
  }
  bridge_log().info("remote output stream fell behind - asking the subscriber to resync",
                    {kv("session_id", request.session_id.to_string()), kv("peer", requester.to_string()),
                     kv("last_seq", last_seq)});
  PeerMessage message = PeerMessage::make(std::move(resync));
  auto sent = co_await node.transport().send_critical(requester, std::move(message));
  (void)sent;
}

}  // namespace

std::vector<OutputFrame> coalesce_live(session::OutputChunk first,
                                       const std::function<std::optional<session::OutputChunk>()>& next_ready,
                                       std::uint64_t last_sent) {
  std::vector<OutputFrame> frames;
  if (first.seq != 0 && first.seq <= last_sent) return frames;
  if (is_marker(first.data) || first.data.size() > kCoalesceLimit) {
    frames.push_back({first.seq, std::move(first.data)});
    return frames;
  }
  OutputFrame run{first.seq, std::move(first.data)};
  std::optional<OutputFrame> marker;
  while (run.data.size() <= kCoalesceLimit) {
    auto next = next_ready();
    if (!next) break;
    if (next->seq != 0 && next->seq <= last_sent) continue;
    if (is_marker(next->data)) {
      marker = OutputFrame{next->seq, std::move(next->data)};
      break;
    }
    run.data += next->data;
    run.seq = next->seq;
  }
  frames.push_back(std::move(run));
  if (marker) frames.push_back(std::move(*marker));
  return frames;
}

asio::awaitable<void> serve_remote_output(std::weak_ptr<ClusterBridge> bridge, Uuid requester,
                                          pm::SubscribeOutput request, server::WaitStop stop) {
  auto services = bridge.lock();
  if (!services) co_return;
  const bool local = requester == services->node->node_id();
  // Subscribed before the replay is read: what is written meanwhile arrives on the receiver.
  auto rx = session::subscribe_session_output(*services->sessions, request.session_id);
  if (!rx) {
    co_await report_absent(services, requester, request, rx.error());
    co_return;
  }
  std::shared_ptr<Broadcast<session::OutputChunk>::Receiver> receiver = std::move(*rx);
  server::BroadcastWaiter<session::OutputChunk> waiter(receiver, stop);
  DeliverFrame deliver = deliver_to(services, requester, request.subscriber_id);

  std::uint64_t last_sent = 0;
  if (request.from_seq) {
    auto replay = read_replay(*services->sessions, request.session_id, *request.from_seq);
    if (replay && replay->gap_last_seq && !local) {
      PeerMessage resync = PeerMessage::make(
          pm::SessionResyncRequired{request.subscriber_id, request.session_id, *replay->gap_last_seq});
      auto sent = co_await services->node->transport().send_critical(requester, std::move(resync));
      (void)sent;
      co_return;
    }
    // A local subscriber whose cursor the ring no longer reaches streams live only.
    if (replay) {
      for (auto& chunk : replay->chunks) {
        const std::uint64_t seq = chunk.seq;
        std::string text = session::encode_output_status_line(request.session_id, seq, chunk.data);
        if (stop.stopped()) co_return;
        const Delivery delivered = co_await deliver(seq, std::move(text));
        if (delivered == Delivery::dropped) {
          const std::uint64_t newest = newest_seq(*services->sessions, request.session_id, seq);
          co_await ask_resync(services, requester, request, newest);
        }
        if (delivered != Delivery::delivered) co_return;
        last_sent = std::max(last_sent, seq);
      }
    }
  }

  for (;;) {
    // Held weakly while the stream waits for output: a daemon that stops meanwhile is not
    // kept alive by it (nor torn down, at its end, after the pools the bridge's parts use).
    services.reset();
    auto got = co_await waiter.next();
    if (!got || got->kind == Received::Kind::closed) co_return;
    services = bridge.lock();
    if (!services) co_return;
    if (got->kind == Received::Kind::lagged) {
      // This stream fell behind the session and lost chunks: the subscriber starts again.
      const std::uint64_t newest = newest_seq(*services->sessions, request.session_id, last_sent);
      co_await ask_resync(services, requester, request, newest);
      co_return;
    }
    if (got->kind != Received::Kind::message) continue;
    bool lost = false;  // chunks the stream lost while joining, or a frame the lane dropped
    auto next_ready = [&]() -> std::optional<session::OutputChunk> {
      auto more = receiver->try_recv();
      if (more.kind == Received::Kind::lagged) lost = true;
      if (more.kind != Received::Kind::message) return std::nullopt;
      return std::move(*more.message);
    };
    auto frames = coalesce_live(std::move(*got->message), next_ready, last_sent);
    for (auto& frame : frames) {
      if (stop.stopped()) co_return;
      const std::uint64_t seq = frame.seq;
      const Delivery delivered = co_await deliver(seq, std::move(frame.data));
      if (delivered == Delivery::failed) co_return;
      if (delivered == Delivery::dropped) {
        lost = true;
        break;
      }
      last_sent = std::max(last_sent, seq);
    }
    if (lost) {
      const std::uint64_t newest = newest_seq(*services->sessions, request.session_id, last_sent);
      co_await ask_resync(services, requester, request, newest);
      co_return;
    }
    if (stop.stopped()) co_return;
  }
}

void end_missing_session_streams(cluster::ClusterNode& node, const Uuid& owner, const Uuid& session_id) {
  const ServerMessage lost = ServerMessage::make(server_message::SessionLost{session_id, owner});
  const std::size_t ended =
      node.end_output_subscriptions_of(session_id, std::numeric_limits<std::uint64_t>::max(), status_frame(lost));
  bridge_log().warn("session owner has no such session - ended its output streams",
                    {kv("session_id", session_id.to_string()), kv("owner", owner.to_string()), kv("ended", ended)});
}

void deliver_resync_required(cluster::ClusterNode& node, const pm::SessionResyncRequired& resync) {
  const ServerMessage notice = ServerMessage::make(server_message::ResyncRequired{resync.session_id, resync.last_seq});
  (void)node.deliver_local_output(resync.subscriber_id, resync.last_seq, status_frame(notice));
}

}  // namespace wendro::daemon::cluster_bridge
