#include "daemon/session_supervision/supervision_handlers.hpp"

#include <boost/asio/this_coro.hpp>

#include "daemon/server/send_to_client.hpp"
#include "daemon/session_supervision/activity.hpp"
#include "daemon/session_supervision/attention.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/client_message/teams_nodes.hpp"

namespace wendro::daemon::session_supervision {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;
using Services = std::shared_ptr<const SupervisionServices>;

namespace {

template <class Payload>
Payload take(const ClientMessage& request) {
  const Payload* payload = request.get<Payload>();
  return payload ? *payload : Payload{};
}

}  // namespace

void add_supervision_handlers(server::HandlerTable& table, Services services) {
  table.add(K::SetSessionAttention, server::request_route(K::SetSessionAttention),
            [services](RequestContext, ClientMessage request) -> asio::awaitable<Result<void>> {
              set_session_attention(*services, take<client_message::SetSessionAttention>(request));
              co_return Result<void>{};
            });
  table.add(K::ReportSessionSubagent, server::request_route(K::ReportSessionSubagent),
            [services](RequestContext, ClientMessage request) -> asio::awaitable<Result<void>> {
              report_session_subagent(*services, take<client_message::ReportSessionSubagent>(request));
              co_return Result<void>{};
            });
  table.add(K::AgentTurnFailed, server::request_route(K::AgentTurnFailed),
            [services](RequestContext, ClientMessage request) -> asio::awaitable<Result<void>> {
              asio::any_io_executor ex = services->session_loop;
              if (!ex) ex = co_await asio::this_coro::executor;
              agent_turn_failed(ex, *services, take<client_message::AgentTurnFailed>(request));
              co_return Result<void>{};
            });
  table.add(K::GetSessionActivity, server::request_route(K::GetSessionActivity),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              if (!services->blocking) co_return fail("session activity is not served on this node: it has no blocking pool");
              auto asked = take<client_message::GetSessionActivity>(request);
              auto replies = co_await get_session_activity(*services->sessions, *services->blocking, std::move(asked));
              co_return server::send_all_to_client(ctx.out, replies);
            });
}

}  // namespace wendro::daemon::session_supervision
