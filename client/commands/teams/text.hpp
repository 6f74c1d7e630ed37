#pragma once
// What `wendro team` prints about teams, and the agent and origin it sends when creating one:
// the provider names, the team list, a team's details, its workers and its live roster. No
// connection here, so each text is tested alone.

#include <optional>
#include <string>
#include <vector>

#include "protocol/team/team.hpp"
#include "protocol/team/team_agent.hpp"
#include "protocol/team/team_member.hpp"
#include "protocol/team/team_origin.hpp"

namespace wendro::client {

// "claude", "codex", "opencode", "openrouter", "copilot", "llama" or "custom".
std::string team_agent_name(const TeamAgent& agent);
// The agent of --agent, --model, --custom-cmd and --arg: a custom agent carries the command
// and no model; `args` is none when no --arg was given.
TeamAgent team_agent_from_args(const std::string& kind, const std::optional<std::string>& model,
                           const std::optional<std::string>& custom_cmd, const std::vector<std::string>& args);
// The agent origin when WENDRO_AGENT_ID holds a UUID, else the session origin when
// WENDRO_SESSION_ID holds one, else none.
std::optional<TeamOrigin> team_origin_from_env();

std::string team_list_text(const std::vector<Team>& teams);
std::string team_detail_text(const Team& team);
std::string team_workers_text(const Team& team);
std::string team_roster_text(const std::vector<TeamMember>& members, const std::vector<QueuedAssignment>& queued);

}  // namespace wendro::client
