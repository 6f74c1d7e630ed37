#pragma once
// The stream requests in the connection's handler table, the connection's hooks that keep its
// stream state, and the history replies that tell the delivery what the client already has.

#include <memory>
#include <string>
#include <vector>

#include "daemon/server/ws/outbound/client_outbound.hpp"
#include "daemon/server/ws/client/session.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_streams/conn_streams.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session_streams {

// Registers attach, detach, open_session, close_session, subscribe_output and
// unsubscribe_output on the stream task's route.
void add_stream_handlers(server::HandlerTable& table, std::shared_ptr<SessionManager> sessions,
                         std::shared_ptr<StreamRegistry> registry);

// The connection loop's hooks; an ending connection gives back the client counts it raised.
server::ConnectionStreamHooks connection_stream_hooks(std::shared_ptr<StreamRegistry> registry,
                                                     std::shared_ptr<SessionManager> sessions);

// Sends history replies in their session's order; a `session_history` raises the session's
// replay mark on the connection and ends a wait for its resync. Fails once the writer is gone.
Result<void> send_history_replies(const server::ClientOutbound& out, StreamRegistry& registry,
                                  const std::string& connection_id, const std::vector<ServerMessage>& replies);

}  // namespace wendro::daemon::session_streams
