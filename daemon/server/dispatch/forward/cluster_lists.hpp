#pragma once
// The lists a cluster node answers for the whole cluster: its own part and every linked peer's,
// asked at once (30 s each). A peer that does not answer, or answers garbage, is logged and
// left out; the client always gets its one reply. A peer serves the forwarded request from its
// own records only, so the fan-out is one level deep.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/server/dispatch/forward/forward.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/task/task.hpp"

namespace wendro::daemon::server {

inline constexpr std::chrono::seconds kPeerListTimeout{30};

struct PeerAnswer {
  Uuid peer;
  Result<std::string> answer;
};
// The request sent to every linked peer concurrently, each given `timeout`; the answers in the
// peer list's order.
boost::asio::awaitable<std::vector<PeerAnswer>> ask_linked_peers(std::shared_ptr<PeerForwarder> cluster, std::string request,
                                                                 std::chrono::seconds timeout = kPeerListTimeout);

// This node's `notifications` reply with every linked peer's alerts after `since_ms` added:
// this node's records without a node get its id, the peers' app clients are counted in, and
// the items are sorted by creation time (equal times keep their order).
boost::asio::awaitable<ServerMessage> add_peer_notifications(std::shared_ptr<PeerForwarder> cluster, ServerMessage local,
                                                             std::int64_t since_ms);

}  // namespace wendro::daemon::server
