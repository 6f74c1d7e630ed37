/*
 * Registers the handlers for an agent's conversations and account in the server's table. Each one
 * awaits the function that does the work and wraps its answer in a list with a single reply
 * message. The lambdas hold their own copy of the shared services pointer, which keeps the
 * services alive for as long as the table keeps the handlers.
 */
#include "daemon/agent/conversation/handlers.hpp"

#include "daemon/agent/programs/account.hpp"
#include "daemon/agent/conversation/listings.hpp"
#include "protocol/server_message/agents/agents.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

void add_agent_conversation_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  table.on<client_message::ListResumableConversations>(
      [services](RequestContext, client_message::ListResumableConversations& request) -> asio::awaitable<Result<Replies>> {
        auto listed = co_await handle_list_resumable_conversations(services, request);
        if (!listed) co_return std::unexpected(std::move(listed.error()));
        co_return Replies{ServerMessage::make(std::move(*listed))};
      });
  table.on<client_message::ListAgentStartConversations>(
      [services](RequestContext, client_message::ListAgentStartConversations& request) -> asio::awaitable<Result<Replies>> {
        // This listing goes straight into a reply, with no error branch as in the other handlers.
        auto listed = co_await handle_list_agent_start_conversations(services, request);
        co_return Replies{ServerMessage::make(std::move(listed))};
      });
  table.on<client_message::GetAgentAccount>(
      [services](RequestContext, client_message::GetAgentAccount& request) -> asio::awaitable<Result<Replies>> {
        // Fetched for each request, not once at registration, and kept in the frame until the
        // awaited call is done.
        const auto users = platform::OsUsers::current();
        auto account = co_await handle_get_agent_account(services, request, users);
        if (!account) co_return std::unexpected(std::move(account.error()));
        co_return Replies{ServerMessage::make(server_message::AgentAccount{.agent_id = request.agent_id, .account = std::move(*account)})};
      });
}

}  // namespace wendro::daemon::agent
