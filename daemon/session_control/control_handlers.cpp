#include "daemon/session_control/control_handlers.hpp"

#include "daemon/server/ws/broadcast_arms.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_control/claims.hpp"
#include "daemon/session_control/export_session.hpp"
#include "daemon/session_control/io_message.hpp"
#include "daemon/session_control/kill.hpp"
#include "daemon/session_control/new_session.hpp"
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

}  // namespace wendro::daemon::session_control
