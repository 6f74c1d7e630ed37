/*
 * Fills the server's table of request handlers, some through the group functions called at the
 * start and end, the rest registered here directly. A registered handler is a coroutine that holds
 * shared ownership of the services, runs its guard if it has one, then awaits the function doing
 * the work. A handler with result void reports just success or failure, while one with Replies
 * also hands messages back to the requester.
 */
#include "daemon/agent/manage/handlers.hpp"

#include "daemon/agent/config/requests.hpp"
#include "daemon/agent/conversation/fresh_start.hpp"
#include "daemon/agent/manage/record_requests.hpp"
#include "daemon/agent/turns/retry.hpp"
#include "daemon/agent/config/settings_update.hpp"
#include "daemon/agent/conversation/tui.hpp"
#include "daemon/agent/config/claude_mcp_servers.hpp"
#include "daemon/agent/conversation/handlers.hpp"
#include "daemon/agent/workspace/records.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

// Passes when there is no identity, when the identity carries no session credential, or when that
// credential names no chat. A credential for chat A asking about agent A passes too; asking about
// agent B it fails with the given text.
Result<void> check_own_agent(const IdentityHandle& identity, const Uuid& agent_id, std::string_view refusal) {
  if (!identity) return {};
  const auto* credential = identity->session_credential();
  if (credential && credential->chat && *credential->chat != agent_id) return fail(std::string(refusal));
  return {};
}

// A lambda's captures live in the lambda and not in its coroutine's frame, so the table has to
// keep each handler alive while one of its requests is suspended.
void add_agent_manage_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  add_agent_config_handlers(table, services);
  add_agent_conversation_handlers(table, services);
  add_agent_attachment_handlers(table, services);
  add_agent_workspace_handlers(table, services);
  table.on<client_message::UpdateAgentSettings>(
      [services](RequestContext, client_message::UpdateAgentSettings& request) -> asio::awaitable<Result<void>> {
        co_return co_await handle_update_agent_settings(services, request);
      });
  table.on<client_message::StartFreshAgent>(
      [services](RequestContext, client_message::StartFreshAgent& request) -> asio::awaitable<Result<void>> {
        // The guard comes before the first await, so a refused request starts no work.
        if (auto allowed = check_typing_allowed(*services, request.agent_id); !allowed) co_return allowed;
        co_return co_await handle_start_fresh_agent(services, request);
      });
  table.on<client_message::StopAgentSubagent>(
      [services](RequestContext ctx, client_message::StopAgentSubagent& request) -> asio::awaitable<Result<Replies>> {
        // The ownership check needs just the identity and the request, so it runs before the
        // record is loaded on the blocking pool.
        if (auto own = check_own_agent(ctx.identity, request.agent_id, "an agent may stop only its own subagents"); !own)
          co_return std::unexpected(std::move(own.error()));
        auto stopped = co_await run_blocking(*services->blocking, [&] { return handle_stop_agent_subagent(*services, request); });
        if (!stopped) co_return std::unexpected(std::move(stopped.error()));
        // The answer repeats both ids from the request, since the stop itself yields no value to
        // report.
        co_return Replies{ServerMessage::make(server_message::AgentSubagentStopped{request.agent_id, request.task_id})};
      });
  table.on<client_message::RetryAgentTurn>(
      [services](RequestContext, client_message::RetryAgentTurn& request) -> asio::awaitable<Result<void>> {
        // Shares its guard with the fresh start above; on refusal the guard's own error is the
        // answer.
        if (auto allowed = check_typing_allowed(*services, request.agent_id); !allowed) co_return allowed;
        co_return co_await handle_agent_turn_request(services, request.agent_id);
      });
  table.on<client_message::OpenAgentInTui>(
      [services](RequestContext, client_message::OpenAgentInTui& request) -> asio::awaitable<Result<Replies>> {
        auto info = co_await handle_open_agent_in_tui(services, request);
        if (!info) co_return std::unexpected(std::move(info.error()));
        co_return Replies{ServerMessage::make(server_message::AgentTuiOpened{.agent_id = request.agent_id, .session = std::move(*info)})};
      });
  // There is no direct reply: handle_delete_agent publishes AgentDeleted itself once the removal
  // is stored.
  table.on<client_message::DeleteAgent>(
      [services](RequestContext, client_message::DeleteAgent& request) -> asio::awaitable<Result<void>> {
        co_return co_await handle_delete_agent(services, request.agent_id);
      });
  add_agent_mark_handlers(table, services);
}

}  // namespace wendro::daemon::agent
