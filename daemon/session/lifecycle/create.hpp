#pragma once
// Creating a new local session: the working folder and id, the output stream (its first chunk is
// the resize marker, published before any reader runs), team preparation, command resolution and
// the spawn of the terminal child (inside a holder when the manager's `use_holders` is on, else
// directly, within 60 seconds), the stored rows, the persistence worker, the watchers, the entry
// in the map, the exit watcher, the idle detector and the announcement. SDK-mode sessions start
// no process here.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session/terminal/pty_spawn.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/node/client_identity.hpp"

namespace wendro::daemon::session {

inline constexpr auto kSpawnTimeout = std::chrono::seconds(60);
inline constexpr std::string_view kSpawnTimedOut = "PTY spawn timed out - system may be overloaded";

struct CreateSessionRequest {
  std::optional<std::string> name;
  std::string working_dir;  // empty or "." means the configured default folder
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> arguments;
  std::optional<std::string> run_as_user;
  std::optional<std::string> resume_id;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<TeamMembership> team;
  std::optional<ClientIdentity> owner;
  std::optional<std::uint16_t> pty_cols, pty_rows;
  bool hidden = false;
  std::optional<Uuid> project_id;
  std::optional<Uuid> session_id;  // a new id when unset; an existing entry is replaced
  std::optional<Uuid> layout_slot;
  SessionMode mode = SessionMode::Pty;
  std::optional<AgentProvider> provider;
  std::optional<CredentialScope> credential_scope;
};

// The new session's record. Errors: those of command resolution, `kSpawnTimedOut`, the spawn's
// error. Storing the rows only warns: the session runs, but a restart will not find it again.
boost::asio::awaitable<Result<SessionInfo>> create_session(SessionManager& sessions, CreateSessionRequest request,
                                                           boost::asio::thread_pool& blocking);
// The same with no environment, team, chosen id or credential scope.
boost::asio::awaitable<Result<SessionInfo>> create_plain_session(SessionManager& sessions, CreateSessionRequest request,
                                                                 boost::asio::thread_pool& blocking);
// A member of an agent team: `ZAPH_TLS` set from the flag, and for OpenCode members the tool
// server entry that points it at the team's tools.
boost::asio::awaitable<Result<SessionInfo>> create_team_session(SessionManager& sessions, CreateSessionRequest request,
                                                                bool tls, boost::asio::thread_pool& blocking);

// The git top-level folder of `dir`, none when git is missing, fails or `dir` is no repository.
std::optional<std::string> git_project_root(const std::string& dir);

// The team's environment: `ZAPH_TEAM_ID`, `ZAPH_SESSION_ID`, `ZAPH_TEAM_ROLE`,
// `ZAPH_DAEMON_SOCKET`, then the request's own variables.
std::map<std::string, std::string> team_environment(const TeamMembership& team, const Uuid& session_id,
                                                    const std::optional<std::map<std::string, std::string>>& env);
// "__WENDRO_BOOTSTRAP__:" and the team's JSON (leader_session_id, role, session_id, team_id,
// team_name).
std::string bootstrap_chunk(const TeamMembership& team, const Uuid& session_id);
// The OpenCode tool server entry: {"mcp":{"wendro-team":{"command":[cli,"team","mcp"],...}}}.
std::string opencode_team_config(const std::filesystem::path& cli);

// ---- The steps every new terminal session shares (also the held-only creation).
struct NewSessionPlan {
  SessionState state;  // `info` filled in
  std::optional<PtySpawnInput> spawn;  // terminal sessions
  bool held = false;
  std::filesystem::path holders_dir;
  std::optional<std::filesystem::path> holder_program;
  std::optional<PtySpawnSpec> spec;
  std::optional<std::string> bootstrap;
  std::optional<std::string> resume_id;
  std::vector<std::string> extra_args;  // stored with the row
  std::optional<std::string> recorded_command;  // the command as the request gave it
  std::optional<AgentLoginKind> login;
  std::optional<TeamMembership> team;
};
boost::asio::awaitable<Result<std::shared_ptr<Session>>> start_new_session(SessionManager& sessions, NewSessionPlan plan,
                                                                           boost::asio::thread_pool& blocking,
                                                                           db::DatabaseHandle db);

}  // namespace wendro::daemon::session
