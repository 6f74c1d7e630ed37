#pragma once
// What session teams are built with (the store, the session manager, the blocking pool, the
// agent programs' settings, the broadcasts other clients learn of team changes by) and the
// daemon-wide tables they keep: the teams of this node and the requests waiting for a worker's
// result. A standalone node serves every team itself from its store; in a cluster the
// replicated state holds the teams and requests about another node's members go there.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/config/sections/agents.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/session_team/cluster_teams.hpp"
#include "daemon/session_team/result_waiters.hpp"
#include "daemon/session_team/store.hpp"
#include "protocol/agent/providers/model_catalogue.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/info.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {
class SessionManager;
}

namespace wendro::daemon::session_team {

struct SessionTeamServices {
  // Out of line (daemon/session_team/services.cpp): the constructor and destructor of the members
  // (the `[agents]` settings' tables among them) are compiled once, not in each file that
  // makes a record.
  SessionTeamServices();
  ~SessionTeamServices();

  db::DatabaseHandle db;
  std::shared_ptr<SessionManager> sessions;
  boost::asio::thread_pool* blocking = nullptr;
  boost::asio::any_io_executor loop;  // where waits and detached team tasks run
  std::shared_ptr<TeamStore> teams;  // the teams themselves standalone; in a cluster the change locks only
  std::shared_ptr<const ClusterTeams> cluster;  // null: a standalone node
  std::shared_ptr<WorkerResultWaiters> waiters = std::make_shared<WorkerResultWaiters>();
  config::AgentsSection agents;  // the effective `[agents]` settings
  // The node's default run-as account (`default_session_user`), read at each request.
  std::function<std::optional<std::string>()> default_session_user;
  // The project's run-as account on this node, when the team has a project that names one.
  std::function<std::optional<std::string>(const Uuid& project_id)> project_run_as;
  std::function<bool(std::string_view account)> os_user_exists;
  std::string host_name = "this node";
  // Set when the daemon runs as root: a member never runs as the daemon's own account then.
  bool refuse_own_account = false;
  std::function<std::optional<std::string>(std::string_view provider, ModelTier tier)> model_for_tier;
  // The team change channel (`team_updated`, `team_deleted`) and the new-session channel.
  std::function<void(const ServerMessage&)> publish_team;
  std::function<void(const SessionInfo&)> announce_session;
  // Starts the task that records a led team's leader replies as team messages.
  std::function<void(const Uuid& leader, const Uuid& team)> watch_leader;
  std::string daemon_socket;
  bool tls = false;
  std::string daemon_version;
  // The client executable that serves `team mcp`.
  std::function<std::filesystem::path()> cli;
};
using ServicesHandle = std::shared_ptr<const SessionTeamServices>;

// The refusal when a member would run as the daemon's own root account.
inline constexpr std::string_view kRootRefusal =
    "agents cannot run as root. Set a non-root Default Session User in Node Settings, then try again";

// The current copy of a team as this node holds it in memory; none when it holds no such team.
// The one way the team handlers find a team: never the store, never another node.
std::optional<Team> find_team(const SessionTeamServices& s, const Uuid& team_id);

// Every team this node holds in memory (in a cluster, the whole cluster's).
std::map<Uuid, Team> all_teams(const SessionTeamServices& s);

// Writes the team's row; a failure only warns ("failed to persist team to database").
boost::asio::awaitable<void> persist_team(const SessionTeamServices& s, const Team& team);
// Replaces the team in memory (in a cluster: the replicated state and every peer), then
// persists it.
boost::asio::awaitable<void> store_team(const SessionTeamServices& s, const Team& team);
// Drops the team from memory (in a cluster: from the replicated state and every peer, with a
// removal mark stamped now, whose time it returns for the store to keep).
boost::asio::awaitable<std::optional<Timestamp>> forget_team(const SessionTeamServices& s, const Uuid& team_id);
// The account members of the team run as: the project's, else the node's default.
std::optional<std::string> team_run_as(const SessionTeamServices& s, const std::optional<Uuid>& project_id);

}  // namespace wendro::daemon::session_team
