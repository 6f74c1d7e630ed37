#pragma once
// The agent management requests of one node, registered with the server core: settings, fresh
// starts, the terminal UI, deletion, title, read mark and report tags, attachments and reads of
// attached context files.

#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/identity.hpp"

namespace wendro::daemon::agent {

void add_agent_manage_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);
// Its parts, each in a file of its own (a file's compile time follows its number of coroutines):
// attachments and the reads of attached context; the agents' workspace folders, the named
// workspace records, and the workspace files and instructions; title, read marks, report tags
// and MCP servers.
void add_agent_attachment_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);
void add_agent_workspace_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);
void add_agent_workspace_record_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);
void add_agent_workspace_file_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);
void add_agent_mark_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);

// A session credential issued for an agent speaks only for that agent: `refusal` when the
// identity holds one for another agent.
Result<void> check_own_agent(const IdentityHandle& identity, const Uuid& agent_id, std::string_view refusal);

// Adds to the agent's own list, or with `workspace_default` to the defaults of its folder; the
// agent as it is afterwards.
boost::asio::awaitable<Result<db::AgentInfoRow>> handle_add_agent_attachments(const ServicesHandle& services,
                                                                             const client_message::AddAgentAttachments& request);
// Removes the ids from the folder's defaults and the agent's own list; ids in neither change
// nothing.
boost::asio::awaitable<Result<db::AgentInfoRow>> handle_remove_agent_attachments(
    const ServicesHandle& services, const client_message::RemoveAgentAttachments& request);

}  // namespace wendro::daemon::agent
