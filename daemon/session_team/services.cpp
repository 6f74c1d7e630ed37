/*
 * Gives the team handlers one way to read, store and drop a team, whether this node stands alone
 * or belongs to a cluster: a set cluster pointer wins over the local store. A change goes through
 * store_team, which updates the record in memory first and then has persist_team write the row on
 * the blocking pool. forget_team leaves the row alone.
 */
#include "daemon/session_team/services.hpp"

#include "daemon/core/logging.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_team {

SessionTeamServices::SessionTeamServices() = default;
SessionTeamServices::~SessionTeamServices() = default;

std::optional<Team> find_team(const SessionTeamServices& s, const Uuid& team_id) {
  if (s.cluster) return s.cluster->get(team_id);
  if (!s.teams) return std::nullopt;
  return s.teams->get(team_id);
}

std::map<Uuid, Team> all_teams(const SessionTeamServices& s) {
  if (s.cluster) return s.cluster->all();
  if (!s.teams) return {};
  return s.teams->snapshot();
}

namespace asio = boost::asio;

// Does nothing without a database or a blocking pool. The lambda can refer to the local row
// because this coroutine stays suspended until the write has ended.
asio::awaitable<void> persist_team(const SessionTeamServices& s, const Team& team) {
  if (!s.db || !s.blocking) co_return;
  static const Log log("wendro_daemon::server::team_handlers");
  auto row = team_row(team);
  auto saved = co_await run_blocking(*s.blocking, [&] { return db::save_team(*s.db, row); });
  if (!saved)
    log.warn("failed to persist team to database", {kv("team_id", team.id.to_string()), kv("error", saved.error().to_string())});
}

asio::awaitable<void> store_team(const SessionTeamServices& s, const Team& team) {
  if (!s.cluster) {
    s.teams->put(team);
    co_await persist_team(s, team);
    co_return;
  }
  co_await s.cluster->upsert(team);
  // Deleted meanwhile, on any node: its removal mark refused the change, and no row is written.
  if (s.cluster->removed && s.cluster->removed(team.id)) co_return;
  // The state stamps the change as it takes it: the row keeps the stamp peers compare with.
  const Team stored = s.cluster->get(team.id).value_or(team);
  co_await persist_team(s, stored);
}

// The time returned is the very one given to the replicated state, so the two marks agree.
asio::awaitable<std::optional<Timestamp>> forget_team(const SessionTeamServices& s, const Uuid& team_id) {
  if (s.cluster) {
    const Timestamp removed_at = Timestamp::now();
    co_await s.cluster->remove(team_id, removed_at);
    co_return removed_at;
  }
  s.teams->remove(team_id);
  co_return std::nullopt;
}

std::optional<std::string> team_run_as(const SessionTeamServices& s, const std::optional<Uuid>& project_id) {
  // A project that names no account falls through to the default; with neither, the result is
  // none.
  if (project_id && s.project_run_as)
    if (auto account = s.project_run_as(*project_id)) return account;
  return s.default_session_user ? s.default_session_user() : std::nullopt;
}

}  // namespace wendro::daemon::session_team
