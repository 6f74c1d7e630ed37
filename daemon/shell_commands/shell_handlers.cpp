#include "daemon/shell_commands/shell_handlers.hpp"

#include "daemon/server/send_to_client.hpp"

namespace wendro::daemon::shell_commands {

namespace asio = boost::asio;
using server::RequestContext;
using K = ClientMessageKind;

namespace {

template <class P>
P take(ClientMessage& request) {
  return std::move(*request.get<P>());
}

// Success sends nothing: the frames tell the client what happened.
Result<void> answer(const RequestContext& ctx, const Result<void>& done) {
  if (done) return {};
  return server::send_to_client(ctx.out, server::error_reply(done.error().to_string()));
}

}  // namespace

void add_agent_shell_handlers(server::HandlerTable& table, std::shared_ptr<const AgentShellServices> services) {
  table.add(K::RunAgentShell, server::request_route(K::RunAgentShell),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto run = take<client_message::RunAgentShell>(request);
              auto started = co_await run_agent_shell(services, std::move(run));
              co_return answer(ctx, started);
            });
  table.add(K::AgentShellInput, server::request_route(K::AgentShellInput),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto input = take<client_message::AgentShellInput>(request);
              co_return answer(ctx, services->registry->write_input(input.agent_id, input.run_id, std::move(input.data)));
            });
  table.add(K::CancelAgentShell, server::request_route(K::CancelAgentShell),
            [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
              auto cancel = take<client_message::CancelAgentShell>(request);
              co_return answer(ctx, services->registry->cancel(cancel.agent_id, cancel.run_id));
            });
}

}  // namespace wendro::daemon::shell_commands
