#pragma once
// The forwarder of a session another node runs: the owner streams its output to this node,
// and the forwarder hands each frame to the connection's fan-in in order, waiting for room
// (there is no local ring to repair a shed chunk from). When the subscription lost chunks the
// client gets one `resync_required` and the forwarder ends; stopping it ends the subscription.

#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/session_streams/stream_requests.hpp"

namespace wendro::daemon::session_streams {

// Subscribes at `owner` (after `from_seq` when given) and registers the forwarder under the
// session id. Error: no remote streams here, or the subscription's failure.
boost::asio::awaitable<Result<void>> subscribe_remote(const StreamContext& ctx, const Uuid& session_id, Uuid owner,
                                                      std::optional<std::uint64_t> from_seq);

}  // namespace wendro::daemon::session_streams
