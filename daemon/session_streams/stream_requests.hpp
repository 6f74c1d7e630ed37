#pragma once
// The six stream requests of a connection (attach, detach, open_session, close_session,
// subscribe_output, unsubscribe_output), served one at a time in arrival order by the
// connection's stream task. Each request returns its ordered replies; the forwarders they
// start are registered in the connection's streams before the reply is returned, so that a
// following detach always finds them.
//
// A session is streamed from this node's own record: live, or (standalone, or owned here)
// ended but still held, in which case an attach tells the client it is dead. A session that
// another node runs is streamed by its owner through the cluster (`remote_forwarder`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/session/session_manager.hpp"
#include "daemon/session_streams/conn_streams.hpp"
#include "daemon/session_streams/output_forwarder.hpp"
#include "daemon/session_streams/stream_sink.hpp"
#include "protocol/client_message/client_message.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session_streams {

// Terminal sessions are replayed up to this many bytes; a larger gap is answered with
// `resync_required`, and the client fetches the history instead.
inline constexpr std::uint64_t kTerminalReplayBudget = 65'536;

struct StreamContext {
  std::shared_ptr<SessionManager> sessions;
  std::shared_ptr<ConnStreams> streams;
  std::shared_ptr<StreamSink> sink;
  boost::asio::any_io_executor executor;  // where forwarders run
  SteadyNow now;                          // the forwarders' notice clock (tests)
};

// Only the six stream kinds; another kind is an internal error.
boost::asio::awaitable<Result<std::vector<ServerMessage>>> handle_stream_message(const StreamContext& ctx,
                                                                                 ClientMessage request);

// The reply to a failed local subscription: `session_lost` when the session is gone, else
// `error` with the failure's outermost message.
std::vector<ServerMessage> local_subscribe_failure_reply(const SessionManager& sessions, const Uuid& session_id,
                                                         const Error& error);

// Removes the session's forwarder when its task has ended by itself.
void prune_finished_output_task(ConnStreams& streams, const Uuid& session_id);

// Subscribes the connection to a local session, replaying from the ring after `from_seq`
// (capped for terminals) or sending `resync_required`; then the forwarder, then a repaint.
boost::asio::awaitable<Result<void>> resume_or_attach_local(const StreamContext& ctx, const Uuid& session_id,
                                                            std::optional<std::uint64_t> from_seq);

boost::asio::awaitable<Result<std::vector<ServerMessage>>> handle_attach(const StreamContext& ctx, const Uuid& session_id);

// Counts the connection once on the session's `attached_clients` (a session it opened or
// attached to); a second call for the same session changes nothing.
Result<void> count_connection(const StreamContext& ctx, const Uuid& session_id);

// Opening counts the connection once on the session's `attached_clients`; closing gives back
// only a count this connection raised. Both answer with the session's current record.
std::vector<ServerMessage> open_session(const StreamContext& ctx, const Uuid& session_id);
std::vector<ServerMessage> close_session(const StreamContext& ctx, const Uuid& session_id);

}  // namespace wendro::daemon::session_streams
