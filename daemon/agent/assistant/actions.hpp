#pragma once
// The assistant's proposed actions on the node that holds the assistant agent: a proposal is
// checked and recorded as a line of the agent's transcript; the user's outcome is recorded once
// as a second line, under one process-wide lock so that two clients never resolve a card twice.
// The daemon never carries an action out: the client does, with its own requests.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"

namespace wendro::daemon::server {
class HandlerTable;
}  // namespace wendro::daemon::server

namespace wendro::daemon::agent {

// Blocking. Errors: the store's, "agent {} not found", "only Wendro Assistant agents can
// propose actions".
Result<void> require_assistant_agent(db::Database& db, const Uuid& agent_id);

boost::asio::awaitable<Result<server_message::AssistantActionProposed>> handle_propose_assistant_action(
    const std::shared_ptr<const AgentServices>& services, const client_message::ProposeAssistantAction& request);
// Errors also: "action {} not found in this agent", "this action was already resolved".
boost::asio::awaitable<Result<void>> handle_resolve_assistant_action(const std::shared_ptr<const AgentServices>& services,
                                                                     const client_message::ResolveAssistantAction& request);

void add_assistant_action_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);

}  // namespace wendro::daemon::agent
