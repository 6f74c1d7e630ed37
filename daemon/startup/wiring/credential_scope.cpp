/*
 * Gives the gate callbacks that look up whom an id belongs to in this node's stores. For an agent,
 * a task or a session the answer is an account; for a team it is the sessions and agents tied to
 * it. An error means a store could not be read, while an empty value means the id is not known
 * here. The callbacks hold the server state weakly and answer as for an unknown id once it is
 * gone.
 */
#include "daemon/startup/wiring/credential_scope.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "daemon/agent/services.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/projects/projects.hpp"
#include "daemon/db/teams/teams.hpp"
#include "daemon/project/handlers.hpp"
#include "daemon/auth/session_credentials.hpp"
#include "daemon/startup/server_state.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/team/team_origin.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/session/session.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon {
namespace {

Result<std::optional<ScopeOwner>> agent_owner(const ServerState& state, const Uuid& id) {
  if (!state.db) return std::optional<ScopeOwner>{};
  auto row = db::load_agent(*state.db, id.to_string());
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<ScopeOwner>{};
  // As the agents run it: its own account, else the node's default for agents.
  ScopeOwner owner;
  owner.account = (*row)->run_as_user;
  if (!owner.account && state.agents) owner.account = state.agents->default_run_as;
  return std::optional<ScopeOwner>{std::move(owner)};
}

Result<std::optional<ScopeOwner>> task_owner(const ServerState& state, const Uuid& id) {
  if (!state.scheduler) return std::optional<ScopeOwner>{};
  auto task = state.scheduler->get_task(id);
  if (!task) return std::optional<ScopeOwner>{};
  ScopeOwner owner;
  // A resolved account takes precedence; the task's own setting is used only while nothing has
  // been resolved.
  owner.account = task->resolved_run_as ? task->resolved_run_as->user : task->run_as_user;
  return std::optional<ScopeOwner>{std::move(owner)};
}

Result<std::optional<ScopeOwner>> session_owner(const ServerState& state, const Uuid& id) {
  if (!state.sessions) return std::optional<ScopeOwner>{};
  auto session = state.sessions->find_session(id);
  if (!session) return std::optional<ScopeOwner>{};
  ScopeOwner owner;
  owner.account = session->info().run_as_user;
  return std::optional<ScopeOwner>{std::move(owner)};
}

// Loads all teams and searches them by the text form of the id, so the cost grows with the number
// of teams. The account stays unset in the result.
Result<std::optional<ScopeOwner>> team_owner(const ServerState& state, const Uuid& id) {
  if (!state.db) return std::optional<ScopeOwner>{};
  auto teams = db::load_teams(*state.db);
  if (!teams) return std::unexpected(std::move(teams.error()));
  const auto text = id.to_string();
  auto found = std::find_if(teams->begin(), teams->end(), [&](const db::TeamRecordRow& t) { return t.id == text; });
  if (found == teams->end()) return std::optional<ScopeOwner>{};
  ScopeOwner owner;
  // An id that does not parse is skipped and the others are kept. Nothing removes duplicates, so a
  // leader that is also the origin session is listed twice.
  if (auto leader = Uuid::parse(found->leader_session_id)) owner.sessions.push_back(*leader);
  for (const auto& worker : found->worker_session_ids)
    if (auto w = Uuid::parse(worker)) owner.sessions.push_back(*w);
  if (found->origin_json) {
    // An origin that cannot be read adds nothing, and the team is still returned with its leader
    // and workers.
    if (auto origin = rec::read_text<TeamOrigin>(*found->origin_json)) {
      if (const auto* agent = std::get_if<TeamOrigin::Agent>(&origin->v)) owner.agents.push_back(agent->agent_id);
      if (const auto* session = std::get_if<TeamOrigin::Session>(&origin->v)) owner.sessions.push_back(session->session_id);
    }
  }
  return std::optional<ScopeOwner>{std::move(owner)};
}

}  // namespace

void bind_credential_scope(GateServices& gate, const std::shared_ptr<ServerState>& state) {
  gate.daemon_account = daemon_os_user();
  gate.scope_owner = [weak = std::weak_ptr<ServerState>(state)](NamedIdKind kind,
                                                                 const Uuid& id) -> Result<std::optional<ScopeOwner>> {
    // The strong reference lasts for the whole look-up, so the state cannot go away halfway
    // through it.
    auto s = weak.lock();
    if (!s) return std::optional<ScopeOwner>{};
    switch (kind) {
      case NamedIdKind::agent: return agent_owner(*s, id);
      case NamedIdKind::task: return task_owner(*s, id);
      case NamedIdKind::team: return team_owner(*s, id);
      case NamedIdKind::session: return session_owner(*s, id);
    }
    // Reached only for a value the switch does not list, which is answered like an unknown id.
    return std::optional<ScopeOwner>{};
  };
  // No value means the project is not known here; a known project without accounts gives an empty
  // map instead.
  gate.project_run_as = [weak = std::weak_ptr<ServerState>(state)](
                            const Uuid& id) -> std::optional<std::map<std::string, std::string>> {
    auto s = weak.lock();
    if (!s || !s->projects || !s->projects_lock) return std::nullopt;
    // The shared lock covers both the search and the copy of the result. It is declared after s
    // and so is released before s lets go of the state.
    std::shared_lock guard(*s->projects_lock);
    auto it = s->projects->find(id.to_string());
    if (it == s->projects->end()) return std::nullopt;
    return it->second.run_as_users;
  };
  gate.find_project = [weak = std::weak_ptr<ServerState>(state)](const Uuid& id) -> std::optional<Project> {
    auto s = weak.lock();
    if (!s || !s->projects || !s->projects_lock) return std::nullopt;
    std::shared_lock guard(*s->projects_lock);
    auto it = s->projects->find(id.to_string());
    if (it == s->projects->end()) return std::nullopt;
    return project::to_project(it->second);
  };
}

}  // namespace wendro::daemon
