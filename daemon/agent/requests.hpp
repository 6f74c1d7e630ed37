#pragma once
// The durable agent requests of one node: listing, creating and opening agents, sending them
// messages, answering their tool permission prompts, interrupting and stopping their replies.
// Successful changes send no reply of their own: every client sees them through the agent
// broadcasts (`agent_created`, `agent_history`, `agent_updated`).

#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "protocol/agent/transcript/history.hpp"
#include "protocol/agent/info.hpp"
#include "protocol/agent/transcript/turns.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::server {
class HandlerTable;
struct RequestContext;
}  // namespace wendro::daemon::server

namespace wendro::daemon::agent {

void add_agent_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);
// Its part on turns (`send_agent_message`, `approve_agent_permissions`, `interrupt_agent`,
// `stop_agent`), in a file of its own.
void add_agent_turn_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);

// A person's message to an agent the factory drives (its company employee's, or one it runs on
// an unfinished item) is refused with the factory's reason; the factory's own turns, which do
// not come through the client requests, never ask.
Result<void> check_typing_allowed(const AgentServices& services, const Uuid& agent_id);

// Each is one request's body. The caller keeps the arguments alive until the result (the
// coroutines take no owning parameters: GCC 12 can destroy those twice).
using ServicesHandle = std::shared_ptr<const AgentServices>;
boost::asio::awaitable<Result<AgentInfo>> handle_create_agent(const ServicesHandle& services,
                                                              const client_message::CreateAgent& request);
// The same with a folder the daemon made itself (a teammate's worktree): taken as it is, for any
// workspace kind, instead of the folder the kind would give.
boost::asio::awaitable<Result<AgentInfo>> handle_create_agent(const ServicesHandle& services,
                                                              const client_message::CreateAgent& request,
                                                              const std::optional<std::filesystem::path>& made_folder);
// `context_handoff` marks the hand-off prompt of a fresh start in the stored user entry.
boost::asio::awaitable<Result<void>> handle_send_agent_message(const ServicesHandle& services,
                                                               const client_message::SendAgentMessage& request,
                                                               bool context_handoff = false);
// Starts a turn of a local agent with the text. With a sender (a message from another agent)
// the text is framed with the sender's name and id, and the user entry records the sender
// under "from_chat".
// Starts a turn of reports: the text as the user's, the first report named in the user entry
// under "from_report".
boost::asio::awaitable<Result<void>> start_agent_turn_from_report(const ServicesHandle& services, const Uuid& agent_id,
                                                                 const std::string& text, const AgentFromReport& report);
boost::asio::awaitable<Result<void>> start_agent_turn_with_context(const ServicesHandle& services, const Uuid& agent_id,
                                                      const std::string& text,
                                                      const std::optional<AgentFromAgent>& from);
// The agent's history, then the agent as its runtime left it; the workspace list is reconciled
// behind the reply.
boost::asio::awaitable<Result<std::vector<ServerMessage>>> handle_open_agent(const ServicesHandle& services,
                                                                            const client_message::OpenAgent& request);
boost::asio::awaitable<Result<void>> interrupt_agent_turn(const ServicesHandle& services, const Uuid& agent_id);
boost::asio::awaitable<Result<void>> stop_agent_reply(const ServicesHandle& services, const Uuid& agent_id);
// `agent_history` with the page after `since` (the whole transcript without one, or with one
// that names no entry), or `agent_deleted` for an unknown agent.
boost::asio::awaitable<Result<ServerMessage>> agent_history_reply(const ServicesHandle& services, const Uuid& agent_id,
                                                                  const std::optional<AgentHistoryCursor>& since);
Result<void> handle_approve_agent_permissions(const AgentServices& services, const client_message::ApproveAgentPermissions& request);

// The turn text for the agent: a command the program runs itself goes as typed; anything else
// gets the base instructions (and the title request while the agent has no title) in front.
std::string agent_turn_text(AgentProvider provider, bool needs_title, std::string_view text,
                            const std::optional<std::string>& title_rules = std::nullopt);
// The user's rules for titles: the project's own when not blank, else the general ones; none
// without a store or when neither is set (a read error is logged).
std::optional<std::string> agent_title_instructions(db::Database* db, const std::optional<std::string>& project_id);
// "/" and a name for claude, exactly "/compact" for codex.
bool is_slash_command(AgentProvider provider, std::string_view text);

}  // namespace wendro::daemon::agent
