#include "daemon/shell_commands/shell_handlers.hpp"

#include "daemon/server/ws/send_to_client.hpp"

namespace wendro::daemon::shell_commands {

namespace asio = boost::asio;
using server::RequestContext;

namespace {

// Success sends nothing: the frames tell the client what happened.
Result<void> answer(const RequestContext& ctx, const Result<void>& done) {
  if (done) return {};
  return server::send_to_client(ctx.out, server::error_reply(done.error().to_string()));
}

}  // namespace

void add_agent_shell_handlers(server::HandlerTable& table, std::shared_ptr<const AgentShellServices> services) {
  namespace cm = client_message;
  table.on<cm::RunAgentShell>([services](RequestContext ctx, cm::RunAgentShell& run) -> asio::awaitable<Result<void>> {
    auto started = co_await handle_run_agent_shell(services, std::move(run));
    co_return answer(ctx, started);
  });
  table.on<cm::AgentShellInput>([services](RequestContext ctx, cm::AgentShellInput& input) {
    return answer(ctx, handle_agent_shell_input(*services, input));
  });
  table.on<cm::CancelAgentShell>([services](RequestContext ctx, const cm::CancelAgentShell& cancel) {
    return answer(ctx, handle_cancel_agent_shell(*services, cancel));
  });
}

}  // namespace wendro::daemon::shell_commands
