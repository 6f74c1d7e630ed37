/*
 * Binds four supervision requests to the functions that carry them out, deciding here just which
 * executor and blocking pool they get. Each handler holds its own copy of the shared pointer, so
 * the services live at least as long as the registered handlers.
 */
#include "daemon/session_supervision/supervision_handlers.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session_supervision/activity.hpp"
#include "daemon/session_supervision/attention.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"

namespace wendro::daemon::session_supervision {

namespace asio = boost::asio;
using server::RequestContext;
using Services = std::shared_ptr<const SupervisionServices>;

void add_supervision_handlers(server::HandlerTable& table, Services services) {
  namespace cm = client_message;
  table.on<cm::SetSessionAttention>(
      [services](RequestContext, const cm::SetSessionAttention& request) { set_session_attention(*services, request); });
  table.on<cm::ReportSessionSubagent>(
      [services](RequestContext, const cm::ReportSessionSubagent& request) { report_session_subagent(*services, request); });
  table.on<cm::AgentTurnFailed>([services](RequestContext, cm::AgentTurnFailed& request) -> asio::awaitable<void> {
    asio::any_io_executor ex = services->session_loop;
    // An empty session_loop falls back to the executor this coroutine runs on, so
    // agent_turn_failed gets one in either case.
    if (!ex) ex = co_await asio::this_coro::executor;
    agent_turn_failed(ex, *services, std::move(request));
  });
  table.on<cm::GetSessionActivity>(
      [services](RequestContext, cm::GetSessionActivity& asked) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        // The pool is a raw pointer that may be null, so this check has to come before it is
        // dereferenced below; the asker gets an error reply.
        if (!services->blocking) co_return fail("session activity is not served on this node: it has no blocking pool");
        co_return co_await get_session_activity(*services->sessions, *services->blocking, std::move(asked));
      });
}

}  // namespace wendro::daemon::session_supervision
