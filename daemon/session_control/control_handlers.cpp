#include "daemon/session_control/control_handlers.hpp"

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_control/claims.hpp"
#include "daemon/session_control/export_session.hpp"
#include "daemon/session_control/kill.hpp"
#include "daemon/session_control/new_session.hpp"
#include "daemon/session_control/remote_pty_input.hpp"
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

namespace {

// Input that reached its session (no reply of its own) marks the session's project active.
std::vector<ServerMessage> with_project_touched(const ControlServices& services, const Uuid& session_id,
                                                std::vector<ServerMessage> replies) {
  if (replies.empty() && services.touch_project)
    if (auto touched = services.touch_project(session_id)) replies.push_back(std::move(*touched));
  return replies;
}

}  // namespace
using server::RequestContext;
using K = ClientMessageKind;
using Services = std::shared_ptr<const ControlServices>;

void add_session_control_handlers(server::HandlerTable& table, Services services) {
  namespace cm = client_message;
  table.on<cm::NewSession>(
      [services](RequestContext, cm::NewSession& request) { return new_session(*services, std::move(request)); });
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
      [services](RequestContext, const cm::SetLayoutSlot& request) { return set_layout_slot(*services->sessions, request); });
  table.on<cm::ExportSession>([services](RequestContext, const cm::ExportSession& request) {
    return export_session(*services->sessions, *services->blocking, request.session_id);
  });
  // Input requests compare the claim with the connection's own id, whatever the request says.
  table.on<cm::ClaimSession>([services](RequestContext ctx, cm::ClaimSession& claim) {
    ClaimRequest decided{.session_id = claim.session_id,
                         .client_name = claim.client_name ? claim.client_name : ctx.client_name,
                         .connection_id = claim.connection_id.value_or(ctx.connection_id),
                         .reclaim_connection_ids = std::move(claim.reclaim_connection_ids),
                         .force = claim.force,
                         .holder = std::move(claim.holder)};
    auto replies = claim_session(*services->sessions, decided);
    return shape_claim_replies(decided.session_id, decided.connection_id, std::move(replies));
  });
  table.on<cm::SendPtyInput>(
      [services](RequestContext ctx, const cm::SendPtyInput& input) -> asio::awaitable<std::vector<ServerMessage>> {
        std::string bytes(input.data.bytes.begin(), input.data.bytes.end());
        // A session that runs on another node is typed into there; nothing is touched here.
        auto remote = co_await send_pty_input_to_owner(*services->sessions, input.session_id, bytes, ctx.connection_id);
        if (remote) co_return std::move(*remote);
        auto replies = send_pty_input(*services->sessions, input.session_id, std::move(bytes), ctx.connection_id);
        co_return with_project_touched(*services, input.session_id, std::move(replies));
      });
  table.on<cm::SendInput>(
      [services](RequestContext ctx, const cm::SendInput& input) -> asio::awaitable<std::vector<ServerMessage>> {
        auto replies = co_await run_blocking(*services->blocking, [&] {
          return send_input(*services->sessions, input.session_id, input.input, ctx.connection_id);
        });
        co_return with_project_touched(*services, input.session_id, std::move(replies));
      });
  table.on<cm::ResizePty>([services](RequestContext ctx, const cm::ResizePty& resize) {
    ResizeRequest r{.session_id = resize.session_id,
                    .request_id = resize.request_id,
                    .rows = resize.rows,
                    .cols = resize.cols,
                    .connection_id = ctx.connection_id};
    return handle_resize_pty(*services->sessions, r);
  });
}

}  // namespace wendro::daemon::session_control
