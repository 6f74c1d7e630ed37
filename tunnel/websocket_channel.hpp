#pragma once
// A pumped tunnel stream as a WebSocket, so the client connection loop and the peer links serve
// it as they serve any WebSocket: text and binary messages travel as their frames, pings and
// pongs (answered by the pump) reach the control handler only, and a close frame ends reading.
// The stream's deadline and close end the tunnel socket.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "tunnel/pump.hpp"
#include "util/net/websocket/websocket.hpp"

namespace wendro::tunnel {

net::WebSocket tunnel_websocket(const boost::asio::any_io_executor& executor, std::unique_ptr<TunnelSocket> socket);

}  // namespace wendro::tunnel
