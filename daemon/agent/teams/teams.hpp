#pragma once
// Agent-led teams: a durable agent starts teammates (other durable agents whose team link names
// it), optionally each in a git worktree of its own, hands each its first task as a message,
// stops them all or closes one. Every turn of a member starts with the team block, which names
// the lead and each member with its state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "protocol/agent/info.hpp"
#include "protocol/client_message/agents/agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "protocol/server_message/server_message.hpp"

namespace wendro::daemon::server {
class HandlerTable;
struct RequestContext;
}  // namespace wendro::daemon::server

namespace wendro::daemon::agent {

inline constexpr std::size_t kTeamMaxMembers = 5;
inline constexpr std::size_t kTeammateNameMaxChars = 40;

// The trimmed name, or the refusal.
Result<std::string> validate_teammate_name(std::string_view name);
// ASCII letters lowered, digits kept, anything else one "-", no "-" at the ends; "member" for
// nothing left ("Builder Bot" gives "builder-bot").
std::string teammate_slug(std::string_view name);
// The lead may add a teammate of that name: it is no teammate itself, its team has room and no
// member has the name (Unicode case ignored).
Result<void> check_new_teammate(const db::AgentInfoRow& lead, const std::vector<db::AgentInfoRow>& agents,
                                std::string_view name);
// The lead may close the teammate: another agent, stored here, whose team link names the lead.
Result<void> check_teammate_to_close(const Uuid& lead_id, const Uuid& teammate_id, const std::vector<db::AgentInfoRow>& agents);
// The agents whose team link names the lead, in the order given.
std::vector<db::AgentInfoRow> team_members_of_lead(const std::vector<db::AgentInfoRow>& agents, std::string_view lead_id);
// The "<wendro-team>" block of an agent, from the stored agents; none for an agent in no team.
std::optional<std::string> agent_team_block(const db::AgentInfoRow& agent, const std::vector<db::AgentInfoRow>& agents);

// The worktree's place below the lead's folder and its branch.
struct TeammateWorktree {
  std::filesystem::path path;  // relative to the lead's folder
  std::string branch;
};
TeammateWorktree teammate_worktree_place(const std::filesystem::path& lead_folder, std::string_view lead_id,
                                         std::string_view slug);
// Blocking: `git worktree add` of a new branch below the lead's folder, as the account.
Result<std::filesystem::path> create_teammate_worktree(const std::filesystem::path& lead_folder, std::string_view lead_id,
                                                       std::string_view slug, const std::optional<std::string>& account);

using ServicesHandle = std::shared_ptr<const AgentServices>;
boost::asio::awaitable<Result<AgentInfo>> handle_spawn_teammate_agent(const ServicesHandle& services,
                                                                      const client_message::SpawnTeammateAgent& request);
// `spawn_teammate_agent` as a connection sends it: over a session credential the lead must be
// the credential's own agent.
boost::asio::awaitable<Result<AgentInfo>> spawn_agent_teammate(const ServicesHandle& services,
                                                               const server::RequestContext& ctx,
                                                               const client_message::SpawnTeammateAgent& request);
boost::asio::awaitable<Result<server_message::AgentTeamStopped>> handle_stop_agent_team(const ServicesHandle& services,
                                                                                        const Uuid& lead_id);
boost::asio::awaitable<Result<server_message::AgentDeleted>> handle_close_teammate_agent(
    const ServicesHandle& services, const client_message::CloseTeammateAgent& request);

// `spawn_teammate_agent`, `stop_agent_team`, `close_teammate_agent`. Over a session credential
// the lead must be the credential's agent.
void add_agent_team_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services);

}  // namespace wendro::daemon::agent
