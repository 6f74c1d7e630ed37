#pragma once
// What the agent team files share: the team link read from a stored agent, the checks every
// team request makes, the team's log and the clean-up of a teammate's worktree.

#include <filesystem>
#include <optional>
#include <string>

#include "daemon/agent/services.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/server/dispatch/request_handlers.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/rec/rec.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

const Log& team_log();

// The record stored as JSON text; none when absent or unreadable.
template <class T>
std::optional<T> record_of(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  auto read = rec::read_text<T>(*json);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::optional<AgentTeamLink> team_of(const db::AgentInfoRow& agent);

// The store and the message service a team request needs.
Result<void> team_storage(const AgentServices& s);

// Over a session credential the lead must be the credential's own agent.
Result<void> check_credential_lead(const server::RequestContext& ctx, const Uuid& lead);

// Blocking: removes the worktree of a teammate whose start failed; a failure is logged.
void remove_teammate_worktree(const std::filesystem::path& lead_folder, const std::optional<std::string>& account,
                              const std::filesystem::path& worktree);

}  // namespace wendro::daemon::agent
