#pragma once
// The connection writer's sending side under the name the rest of the daemon's design uses,
// and the one entry that takes a whole WebSocket message and files it as the writer's item:
// a text passes the outbound filters, a terminal output frame (first byte 1, then the session
// id, the big-endian sequence number and the payload) goes to its session's lane, and every
// other frame is sent unchanged. The same queue as every other operation: nothing is buffered
// here.

#include "daemon/server/ws/outbound/client_outbound.hpp"

namespace wendro::daemon::server {

using ClientWriterHandle = ClientOutbound;

Result<void> queue_client_message(const ClientWriterHandle& writer, WsFrame message);

}  // namespace wendro::daemon::server
