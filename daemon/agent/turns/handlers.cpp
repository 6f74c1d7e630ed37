// The agent requests on its turns: a message sent, permissions approved, the turn interrupted,
// the agent stopped.

#include "daemon/agent/requests.hpp"

#include "daemon/agent/messaging/messages.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;

// Without a typing_block_reason callback every agent may be typed to. With one, a returned text is
// the refusal and becomes the error the client gets.
Result<void> check_typing_allowed(const AgentServices& services, const Uuid& agent_id) {
  if (!services.typing_block_reason) return {};
  if (auto refused = services.typing_block_reason(agent_id)) return std::unexpected(Error(std::move(*refused)));
  return {};
}

// Each handler captures the shared services, so they live as long as the table's handlers do. The
// captures belong to the lambda object and not to the coroutine frame, so a handler must stay in
// place while one of its requests runs.
void add_agent_turn_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::SendAgentMessage>(
      [services](RequestContext, client_message::SendAgentMessage& request) -> asio::awaitable<Result<void>> {
        // Checked before the message is handed on, so a refused one has no effect. Of the four
        // handlers only this one asks; approving, interrupting and stopping work while typing is
        // blocked.
        if (auto allowed = check_typing_allowed(*services, request.agent_id); !allowed) co_return allowed;
        co_return co_await handle_send_agent_message(services, request);
      });
  table.on<client_message::ApproveAgentPermissions>(
      [services](RequestContext, client_message::ApproveAgentPermissions& request) -> asio::awaitable<Result<void>> {
        // Moved to the blocking pool to keep the coroutine's thread free. Capturing by reference
        // works because this coroutine stays suspended until the call returns.
        co_return co_await run_blocking(*services->blocking, [&] { return handle_approve_agent_permissions(*services, request); });
      });
  table.on<client_message::InterruptAgent>(
      [services](RequestContext, client_message::InterruptAgent& request) -> asio::awaitable<Result<void>> {
        co_return co_await interrupt_agent_turn(services, request.agent_id);
      });
  table.on<client_message::StopAgent>([services](RequestContext, client_message::StopAgent& request) -> asio::awaitable<Result<void>> {
    // What waits for a stopped agent goes first: nothing starts it again behind the stop.
    co_await drop_stopped_agent_messages(services, request.agent_id);
    // The messaging service is optional; without it there are no reports or shells to clear and
    // the stop goes straight on.
    if (services->messages) {
      const Uuid agent_id = request.agent_id;
      co_await services->messages->drop_agent_reports(agent_id);
      services->messages->end_agent_shells(agent_id);
    }
    co_return co_await stop_agent_reply(services, request.agent_id);
  });
}

}  // namespace wendro::daemon::agent
