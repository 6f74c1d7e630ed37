/*
 * Connects the session stream logic to the websocket server. One shared handler serves the six
 * stream request kinds: it finds or makes the connection's stream state, runs the request and
 * queues the replies. The connection hooks open and close that state and stop forwarders, while
 * send_history_replies records how far a history has brought the client. All of them reach the
 * same per-connection state through the registry and change its fields under its mutex.
 */
#include "daemon/session_streams/stream_handlers.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_streams/stream_requests.hpp"
#include "daemon/session_streams/stream_sink.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/server_message/node/inspection.hpp"

namespace wendro::daemon::session_streams {

namespace asio = boost::asio;
using K = ClientMessageKind;
using server::RequestContext;

namespace {

// Picks the queue for the replies: a session id sends them through that session's queue, and
// nullopt through the connection's general path.
std::optional<Uuid> stream_session_id(const ClientMessage& m) {
  if (auto* r = m.get<client_message::Attach>()) return r->session_id;
  if (auto* r = m.get<client_message::Detach>()) return r->session_id;
  if (auto* r = m.get<client_message::OpenSession>()) return r->session_id;
  if (auto* r = m.get<client_message::CloseSession>()) return r->session_id;
  if (auto* r = m.get<client_message::SubscribeOutput>()) return r->session_id;
  if (auto* r = m.get<client_message::UnsubscribeOutput>()) return r->session_id;
  return std::nullopt;
}

}  // namespace

void add_stream_handlers(server::HandlerTable& table, std::shared_ptr<SessionManager> sessions,
                         std::shared_ptr<StreamRegistry> registry) {
  // Each table entry holds its own copy of this closure; the copies share the session manager and
  // the registry through the captured pointers.
  auto handler = [sessions, registry](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    // The hooks made the state when the connection started; a server without them makes it here.
    auto streams = registry->find(ctx.connection_id);
    if (!streams) streams = registry->open(ctx.connection_id);
    auto executor = co_await asio::this_coro::executor;
    StreamContext stream{.sessions = sessions, .streams = streams, .sink = connection_sink(ctx.out, streams),
                         .executor = executor, .now = {}};
    // Read before the request is moved into handle_stream_message, since it must not be used here
    // afterwards.
    const std::optional<Uuid> session = stream_session_id(request);
    auto replies = co_await handle_stream_message(stream, std::move(request));
    if (!replies) co_return std::unexpected(std::move(replies.error()));
    // In the session's own queue: an "attached" reaches the client before the output after it.
    for (const auto& reply : *replies) {
      auto sent = session ? ctx.out.queue_session_text(*session, to_json(reply)) : server::send_to_client(ctx.out, reply);
      if (!sent) break;  // the connection is gone
    }
    co_return Result<void>{};
  };
  for (auto kind : {K::Attach, K::Detach, K::OpenSession, K::CloseSession, K::SubscribeOutput, K::UnsubscribeOutput})
    table.add(kind, handler);
}

server::ConnectionStreamHooks connection_stream_hooks(std::shared_ptr<StreamRegistry> registry,
                                                     std::shared_ptr<SessionManager> sessions) {
  server::ConnectionStreamHooks hooks;
  hooks.started = [registry](const std::string& connection_id, const std::optional<std::string>& client_name) {
    registry->open(connection_id, client_name);
  };
  // A connection that ends no longer receives the sessions it had opened or attached to.
  hooks.ended = [registry, sessions](const std::string& connection_id) {
    // Closing the registry entry yields the session ids to give back. Each detach result is
    // ignored, so one failure does not keep the remaining sessions from being detached.
    for (const auto& id : registry->close(connection_id))
      if (sessions) (void)sessions->detach_client(id);  // a session gone meanwhile is skipped
  };
  // The stop and the resync mark happen under one lock, so nobody holding it sees one without the
  // other. The mark stays until an Attach, a SubscribeOutput or a session history for that session
  // erases it.
  hooks.fell_behind = [registry](const std::string& connection_id, const Uuid& session_id) {
    auto streams = registry->find(connection_id);
    if (!streams) return;
    std::lock_guard lock(streams->mutex);
    streams->abort_output_task(session_id);
    streams->awaiting_resync.insert(session_id);
  };
  // Stops the forwarder as fell_behind does but leaves no resync mark, so later output for this
  // session is not held back on that account.
  hooks.killed = [registry](const std::string& connection_id, const Uuid& session_id) {
    auto streams = registry->find(connection_id);
    if (!streams) return;
    std::lock_guard lock(streams->mutex);
    streams->abort_output_task(session_id);
  };
  return hooks;
}

Result<void> send_history_replies(const server::ClientOutbound& out, StreamRegistry& registry,
                                  const std::string& connection_id, const std::vector<ServerMessage>& replies) {
  auto streams = registry.find(connection_id);
  for (const auto& reply : replies) {
    const auto* history = reply.get<server_message::SessionHistory>();
    if (!history) {
      if (auto sent = server::send_to_client(out, reply); !sent) return sent;
      continue;
    }
    // Without stream state the history is still sent; only the bookkeeping is skipped.
    if (streams) {
      std::lock_guard lock(streams->mutex);
      // The mark only rises: at 120, a history through 90 leaves it at 120 and one through 150
      // moves it to 150. A last_seq of 0 does not even create an entry.
      if (history->last_seq != 0) {
        auto& mark = streams->replay_marks[history->session_id];
        mark = std::max(mark, history->last_seq);
      }
      streams->awaiting_resync.erase(history->session_id);
    }
    // Queued after the lock is released, and after the mark is set, so the mark is in place before
    // the client can receive the history.
    if (auto sent = out.queue_session_text(history->session_id, to_json(reply)); !sent) return sent;
  }
  return {};
}

}  // namespace wendro::daemon::session_streams
