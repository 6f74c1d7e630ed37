#include "daemon/session_control/control_handlers.hpp"

#include "daemon/server/ws/broadcast_arms.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_control/claim_routing.hpp"
#include "daemon/session_control/claims.hpp"
#include "daemon/session_control/export_session.hpp"
#include "daemon/session_control/io_message.hpp"
#include "daemon/session_control/kill.hpp"
#include "daemon/session_control/new_session.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "daemon/session_control/terminal_input.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session_control/session_record.hpp"
#include "daemon/session_control/tag_session.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/client_message/cluster_admin.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_control {

namespace asio = boost::asio;

using server::RequestContext;
using K = ClientMessageKind;
using Services = std::shared_ptr<const ControlServices>;

void add_session_control_handlers(server::HandlerTable& table, Services services) {
  namespace cm = client_message;
  table.on<cm::NewSession>([services](RequestContext ctx, cm::NewSession& request) {
    const bool hears = server::arm_admits(server::ArmAudience::all_but_session_credential, *ctx.identity);
    return run_new_session_offloop(*services, std::move(request), ctx.out, hears);
  });
  table.on<cm::OpenTerminal>(
      [services](RequestContext, cm::OpenTerminal& request) { return open_terminal(*services, std::move(request)); });
  table.on<cm::KillSession>([services](RequestContext ctx, const cm::KillSession& request) -> asio::awaitable<Result<void>> {
    auto replies = co_await kill_session(*services, request.session_id);
    auto sent = server::send_all_to_client(ctx.out, replies);
    // Only a kill that happened is told to every connection.
    const bool killed = !replies.empty() && replies.front().kind == ServerMessageKind::SessionKilled;
    if (killed && services->session_killed) services->session_killed(request.session_id);
    co_return sent;
  });
  table.on<cm::TagSession>(
      [services](RequestContext, const cm::TagSession& request) { return tag_session(*services->sessions, request); });
  table.on<cm::RenameSession>(
      [services](RequestContext, const cm::RenameSession& request) { return rename_session(*services->sessions, request); });
  table.on<cm::SetLayoutSlot>(
      [services](RequestContext, const cm::SetLayoutSlot& request) {
        return set_layout_slot(*services->sessions, request, services->agent_slot_changed);
      });
  table.on<cm::ExportSession>([services](RequestContext, const cm::ExportSession& request) {
    return export_session(*services->sessions, *services->blocking, request.session_id);
  });
  // The input requests, served in order on the connection's input task.
  auto io = [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    IoCaller caller{.connection_id = ctx.connection_id, .client_name = ctx.client_name};
    auto replies = co_await handle_io_message(*services, std::move(request), std::move(caller));
    co_return server::send_all_to_client(ctx.out, replies);
  };
  for (ClientMessageKind kind : {K::ClaimSession, K::SendPtyInput, K::SendInput, K::ResizePty}) table.add(kind, io);
}

std::map<ClientMessageKind, server::RequestHandler> forwarded_input_handlers(Services services) {
  namespace cm = client_message;
  std::map<ClientMessageKind, server::RequestHandler> handlers;
  if (!services || !services->sessions) return handlers;
  handlers[K::SendPtyInput] = [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    const auto* input = request.get<cm::SendPtyInput>();
    if (!input) co_return fail("not a send_pty_input request");
    std::string bytes(input->data.bytes.begin(), input->data.bytes.end());
    auto written = session::send_claimed_pty_input(*services->sessions, input->session_id, std::move(bytes),
                                                   input->connection_id.value_or(""));
    if (written) co_return Result<void>{};
    handler_log().warn("forwarded send_pty_input failed",
                       {kv("session_id", input->session_id.to_string()), kv("error", written.error().to_string())});
    co_return server::send_to_client(ctx.out, server::error_reply(written.error().chain().front()));
  };
  // A peer's claim is decided here, once: this node was asked as the session's owner.
  handlers[K::ClaimSession] = [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    auto* claim = request.get<cm::ClaimSession>();
    if (!claim) co_return fail("not a claim_session request");
    ClaimRequest decided{.session_id = claim->session_id,
                         .client_name = claim->client_name,
                         .connection_id = claim->connection_id.value_or(""),
                         .reclaim_connection_ids = std::move(claim->reclaim_connection_ids),
                         .force = claim->force,
                         .holder = std::move(claim->holder)};
    co_return server::send_all_to_client(ctx.out, serve_forwarded_claim(*services->sessions, decided));
  };
  handlers[K::SendInput] = [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    const auto* input = request.get<cm::SendInput>();
    if (!input) co_return fail("not a send_input request");
    const std::string connection = input->connection_id.value_or("");
    // The first prompt starts the session's agent program: a blocking start.
    auto replies = co_await run_blocking(*services->blocking, [&] {
      return send_input(*services->sessions, input->session_id, input->input, connection);
    });
    co_return server::send_all_to_client(ctx.out, replies);
  };
  handlers[K::ResizePty] = [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
    const auto* size = request.get<cm::ResizePty>();
    if (!size) co_return fail("not a resize_pty request");
    ResizeRequest resize{.session_id = size->session_id,
                         .request_id = size->request_id,
                         .rows = size->rows,
                         .cols = size->cols,
                         .connection_id = size->connection_id.value_or("")};
    co_return server::send_all_to_client(ctx.out, handle_resize_pty(*services->sessions, resize));
  };
  return handlers;
}

}  // namespace wendro::daemon::session_control
