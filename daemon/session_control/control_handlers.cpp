#include "daemon/session_control/control_handlers.hpp"

#include "daemon/server/send_to_client.hpp"
#include "daemon/session_control/claims.hpp"
#include "daemon/session_control/export_session.hpp"
#include "daemon/session_control/kill.hpp"
#include "daemon/session_control/new_session.hpp"
#include "daemon/session_control/session_record.hpp"
#include "daemon/session_control/tag_session.hpp"
#include "daemon/session_control/terminal_input.hpp"
#include "protocol/client_message/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_control {

namespace asio = boost::asio;
using server::RequestContext;
using server::RequestRoute;
using K = ClientMessageKind;
using Services = std::shared_ptr<const ControlServices>;

namespace {

Result<void> send_all(const RequestContext& ctx, const std::vector<ServerMessage>& replies) {
  return server::send_all_to_client(ctx.out, replies);
}

// The request's payload; the table hands each handler only its own kind.
template <class Payload>
Payload take(const ClientMessage& request) {
  const Payload* payload = request.get<Payload>();
  return payload ? *payload : Payload{};
}

}  // namespace

void add_session_control_handlers(server::HandlerTable& table, Services services) {
  table.add(K::NewSession, RequestRoute::own_task,
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto replies = co_await new_session(*services, take<client_message::NewSession>(request));
              co_return send_all(ctx, replies);
            });
  table.add(K::OpenTerminal, RequestRoute::runner,
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto replies = co_await open_terminal(*services, take<client_message::OpenTerminal>(request));
              co_return send_all(ctx, replies);
            });
  table.add(K::KillSession, RequestRoute::own_task,
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              const Uuid id = take<client_message::KillSession>(request).session_id;
              auto replies = co_await kill_session(*services, id);
              auto sent = send_all(ctx, replies);
              // Only a kill that happened is told to every connection.
              const bool killed = !replies.empty() && replies.front().kind == ServerMessageKind::SessionKilled;
              if (killed && services->session_killed) services->session_killed(id);
              co_return sent;
            });
  table.add(K::TagSession, server::request_route(K::TagSession),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              co_return send_all(ctx, tag_session(*services->sessions, take<client_message::TagSession>(request)));
            });
  table.add(K::RenameSession, server::request_route(K::RenameSession),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              co_return send_all(ctx, rename_session(*services->sessions, take<client_message::RenameSession>(request)));
            });
  table.add(K::SetLayoutSlot, server::request_route(K::SetLayoutSlot),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              co_return send_all(ctx, set_layout_slot(*services->sessions, take<client_message::SetLayoutSlot>(request)));
            });
  table.add(K::ExportSession, server::request_route(K::ExportSession),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              const Uuid id = take<client_message::ExportSession>(request).session_id;
              auto replies = co_await export_session(*services->sessions, *services->blocking, id);
              co_return send_all(ctx, replies);
            });
  // Input requests compare the claim with the connection's own id, whatever the request says.
  table.add(K::ClaimSession, RequestRoute::io_task,
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto claim = take<client_message::ClaimSession>(request);
              ClaimRequest decided{.session_id = claim.session_id,
                                   .client_name = claim.client_name ? claim.client_name : ctx.client_name,
                                   .connection_id = claim.connection_id.value_or(ctx.connection_id),
                                   .reclaim_connection_ids = std::move(claim.reclaim_connection_ids),
                                   .force = claim.force,
                                   .holder = std::move(claim.holder)};
              auto replies = claim_session(*services->sessions, decided);
              co_return send_all(ctx, shape_claim_replies(decided.session_id, decided.connection_id, std::move(replies)));
            });
  table.add(K::SendPtyInput, RequestRoute::io_task,
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto input = take<client_message::SendPtyInput>(request);
              std::string bytes(input.data.bytes.begin(), input.data.bytes.end());
              co_return send_all(ctx, send_pty_input(*services->sessions, input.session_id, std::move(bytes), ctx.connection_id));
            });
  table.add(K::SendInput, RequestRoute::io_task,
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto input = take<client_message::SendInput>(request);
              auto replies = co_await run_blocking(*services->blocking, [&] {
                return send_input(*services->sessions, input.session_id, input.input, ctx.connection_id);
              });
              co_return send_all(ctx, replies);
            });
  table.add(K::ResizePty, RequestRoute::io_task,
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto resize = take<client_message::ResizePty>(request);
              ResizeRequest r{.session_id = resize.session_id,
                              .request_id = resize.request_id,
                              .rows = resize.rows,
                              .cols = resize.cols,
                              .connection_id = ctx.connection_id};
              co_return send_all(ctx, handle_resize_pty(*services->sessions, r));
            });
}

}  // namespace wendro::daemon::session_control
