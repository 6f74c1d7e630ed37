/*
 * Registers the handlers that answer agent requests: listing, creating, opening and preloading run
 * here, while turn requests are added by a second registrar. Database and agent work is awaited in
 * coroutines, so a handler passes on either a finished reply or the error it was given. The
 * services handle is shared by the handlers through their captures.
 */
#include "daemon/agent/requests.hpp"

#include "daemon/agent/messaging/messages.hpp"
#include "daemon/agent/record.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;

// The captured handle sits in the lambda object, not in the coroutine frame, so each registered
// lambda must outlive the requests still running in it.
void add_agent_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<ClientMessageKind::ListAgents>([services](RequestContext ctx) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
    const auto& s = *services;
    // An agent's own credential sees the agents of its account only.
    if (const auto* credential = ctx.identity ? ctx.identity->session_credential() : nullptr) {
      std::optional<std::string> account;
      // An empty os_user is passed on as no account, not as an account with an empty name.
      if (!credential->os_user.empty()) account = credential->os_user;
      auto own = co_await list_agents_for_account(services, account);
      if (!own) co_return std::unexpected(std::move(own.error()));
      co_return std::vector<ServerMessage>{ServerMessage::make(std::move(*own))};
    }
    // The load runs on the blocking pool; capturing by reference works because this frame stays
    // suspended until it returns.
    auto rows = co_await run_blocking(*s.blocking, [&] { return db::load_all_agents(*s.db); });
    if (!rows) co_return std::unexpected(std::move(rows.error()));
    server_message::AgentList list;
    for (const auto& row : *rows) list.agents.push_back(agent_info_of(row, s.this_node));
    co_return std::vector<ServerMessage>{ServerMessage::make(std::move(list))};
  });
  table.on<client_message::CreateAgent>(
      [services](RequestContext, client_message::CreateAgent& request) -> asio::awaitable<Result<void>> {
        // The created agent's info is dropped; only a failure reaches the requester as a result.
        auto created = co_await handle_create_agent(services, request);
        if (!created) co_return std::unexpected(std::move(created.error()));
        co_return Result<void>{};
      });
  table.on<client_message::OpenAgent>(
      [services](RequestContext, client_message::OpenAgent& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        co_return co_await handle_open_agent(services, request);
      });
  table.on<client_message::PreloadAgent>(
      [services](RequestContext, client_message::PreloadAgent& request) -> asio::awaitable<Result<std::vector<ServerMessage>>> {
        // Preloading returns just the history message, without the further steps of opening.
        auto history = co_await agent_history_reply(services, request.agent_id, request.since);
        if (!history) co_return std::unexpected(std::move(history.error()));
        co_return std::vector<ServerMessage>{std::move(*history)};
      });
  add_agent_turn_handlers(table, services);
}

}  // namespace wendro::daemon::agent
