#pragma once
// The owner's side of remote output: one task per subscription streams a local session's
// output to the subscribing node (or, when this node subscribed to itself, into its own
// subscription table). Replay first when the subscriber names a sequence number, then live
// output, whatever is already waiting joined into one message; markers always travel alone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/cluster_bridge/bridge.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "daemon/session/output/stream.hpp"
#include "protocol/peer_message/streams.hpp"

namespace wendro::daemon::cluster_bridge {

// Live runs are joined while they hold at most this many bytes.
inline constexpr std::size_t kCoalesceLimit = 0x3FFFF;

// Where one subscription's frames go. `dropped`: the peer's output lane was full and the
// frame is lost; `failed`: the send failed or nobody listens. Either ends the stream.
enum class Delivery { delivered, dropped, failed };
using DeliverFrame = std::function<boost::asio::awaitable<Delivery>(std::uint64_t seq, std::string data)>;

// Joins what is waiting into messages: plain chunks up to the limit, markers alone; chunks at
// or below `last_sent` (already replayed; seq 0 excepted) are dropped. The first chunk is given,
// the rest taken with `next_ready` until it returns none.
struct OutputFrame {
  std::uint64_t seq = 0;
  std::string data;
  bool operator==(const OutputFrame&) const = default;
};
std::vector<OutputFrame> coalesce_live(session::OutputChunk first,
                                       const std::function<std::optional<session::OutputChunk>()>& next_ready,
                                       std::uint64_t last_sent);

// Streams `request.session_id` to `requester` until the session ends, a delivery fails or
// `stop` is raised. Output the subscriber would miss (this stream fell behind the session, or
// the peer's lane dropped a frame) is never skipped silently: the subscriber is told to
// resynchronise from the session's newest sequence number, and the stream ends. The bridge is
// held only while output is handled, never while the stream waits: the stream ends once the
// bridge is gone.
boost::asio::awaitable<void> serve_remote_output(std::weak_ptr<ClusterBridge> bridge, Uuid requester,
                                                 peer_message::SubscribeOutput request, server::WaitStop stop);

// Every local subscription to the session ends with a `session_lost` status frame naming
// `owner` at the largest sequence number; WARN with the count that reached a reader.
void end_missing_session_streams(cluster::ClusterNode& node, const Uuid& owner, const Uuid& session_id);

// The owner says a subscriber fell too far behind: its local stream gets one `resync_required`
// status frame at `last_seq`.
void deliver_resync_required(cluster::ClusterNode& node, const peer_message::SessionResyncRequired& resync);

}  // namespace wendro::daemon::cluster_bridge
