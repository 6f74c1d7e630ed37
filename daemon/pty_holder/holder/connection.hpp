#pragma once
// One daemon connection to a holder: the handshake (protocol version, attach secret), then an
// output pump that streams the child's output from the requested offset and finally its end,
// and the daemon's requests (spawn, respawn, input, resize, repaint, terminate) until the
// connection closes or a newer daemon attaches. Only the most recently attached connection is
// served; failures end the connection, never the holder.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/pty_holder/frame_io.hpp"
#include "daemon/pty_holder/holder/state.hpp"

namespace wendro::daemon::pty_holder {

inline constexpr auto kHelloTimeout = std::chrono::seconds(10);

// The socket's executor must be a strand (or a single-threaded context): the request loop and
// the pump share the socket.
boost::asio::awaitable<void> serve_holder_connection(Socket socket, std::shared_ptr<HolderState> state);

}  // namespace wendro::daemon::pty_holder
