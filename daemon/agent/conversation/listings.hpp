#pragma once
// The conversations a coding tool already holds on disk that an agent could continue: for an
// existing agent (`list_resumable_conversations`) and for one about to be created
// (`list_agent_start_conversations`).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/requests.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon::agent {

struct ConversationQuery {
  AgentProvider provider = AgentProvider::Claude;
  std::filesystem::path folder;
  std::optional<std::string> run_as_user;
  AgentWorkspaceKind workspace_kind = AgentWorkspaceKind::Dedicated;
  std::optional<Uuid> asking_agent;  // none for an agent not yet created
};

// OpenCode and OpenRouter list nothing, nor does a folder that is gone. Errors: the run-as
// refusal, the home folder's, the listing's ("Codex app-server did not list its threads in time").
// Blocking.
Result<std::vector<ResumableConversation>> list_tool_conversations(const AgentServices& services, const platform::OsUsers& users,
                                                                   const ConversationQuery& query);

boost::asio::awaitable<Result<server_message::ResumableConversations>> handle_list_resumable_conversations(
    const ServicesHandle& services, const client_message::ListResumableConversations& request);
// Always a reply; a failure is its `error`, with the whole context chain.
boost::asio::awaitable<server_message::AgentStartConversations> handle_list_agent_start_conversations(
    const ServicesHandle& services, const client_message::ListAgentStartConversations& request);

}  // namespace wendro::daemon::agent
