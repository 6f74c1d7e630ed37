/*
 * Builds the services that session teams run on, from the server state and the settings given at
 * start. Stored teams are loaded first, then the account rules, model choice, event callbacks and
 * the command-line connection details are filled in. Event callbacks hold the broadcasts weakly
 * and drop their message once these are gone. Database trouble does not stop the build: the team
 * store is then empty or lacks the unreadable rows.
 */
#include "daemon/startup/wiring/session_team.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "daemon/config/programs/agent_commands.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/model_catalog/model_catalog.hpp"
#include "daemon/session/identity/project_run_as.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session_team/members/tool_server.hpp"
#include "util/version.hpp"
#include "daemon/startup/services.hpp"

namespace wendro::daemon {

namespace {

std::optional<std::string> env_value(const std::map<std::string, std::string>& env, const std::string& name) {
  // The prefixes are tried in this order, so a WENDRO_ variable wins over its ZAPH_ twin, even
  // when its value is empty.
  for (const auto& prefix : {"WENDRO_", "ZAPH_"})
    if (auto found = env.find(prefix + name); found != env.end()) return found->second;
  return std::nullopt;
}

bool account_exists(std::string_view name) {
  if (name.empty()) return false;
  // Copied because the C call needs a terminating zero, which a string_view does not promise.
  const std::string text(name);
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An unknown name also returns 0, but leaves the result pointer null, hence both checks. A
  // failed lookup counts as no account.
  return ::getpwnam_r(text.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

std::string this_host_name() {
  char name[256] = {};
  // One byte is held back so the zeroed buffer stays terminated even if a long name is cut off.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "this node";
  return name;
}

// The teams of the store, as the previous run left them.
std::shared_ptr<session_team::TeamStore> load_team_store(const std::shared_ptr<ServerState>& state) {
  static const Log log("wendro_daemon::server::team_handlers");
  auto store = std::make_shared<session_team::TeamStore>(state->session_loop);
  if (!state->db) return store;
  auto rows = db::load_teams(*state->db);
  if (!rows) {
    log.warn("failed to load teams from database", {kv("error", rows.error().to_string())});
    return store;
  }
  for (const auto& row : *rows) {
    auto team = session_team::team_from_row(row);
    // One bad row costs only that team; the others are still loaded.
    if (!team) {
      log.warn("ignoring a team row that does not read", {kv("team_id", row.id), kv("error", team.error().to_string())});
      continue;
    }
    store->put(std::move(*team));
  }
  return store;
}

}  // namespace

std::shared_ptr<const session_team::SessionTeamServices> make_session_team_services(
    const std::shared_ptr<ServerState>& state, const config::DaemonConfig& settings) {
  auto s = std::make_shared<session_team::SessionTeamServices>();
  s->db = state->db;
  s->sessions = state->sessions;
  s->blocking = state->blocking;
  s->loop = state->session_loop;
  s->teams = load_team_store(state);
  s->agents = config::effective_agent_settings(settings);
  s->default_session_user = [user = state->default_session_user] { return user; };
  const auto node_key = settings.cluster && settings.cluster->node_id
                            ? std::optional<std::string>(settings.cluster->node_id->to_string())
                            : std::nullopt;
  // Gives no account when the project map or its lock is absent. The lock is taken inside the
  // lookup and held just long enough to copy the row, so the account rule itself runs without it.
  s->project_run_as = [projects = state->projects, lock = state->projects_lock, node_key](const Uuid& id) -> std::optional<std::string> {
    if (!projects || !lock) return std::nullopt;
    return session::run_as_user_for_project(id, node_key, [&](const Uuid& project) -> std::optional<db::ProjectRow> {
      std::shared_lock guard(*lock);
      auto found = projects->find(project.to_string());
      if (found == projects->end()) return std::nullopt;
      return found->second;
    });
  };
  s->os_user_exists = account_exists;
  s->host_name = this_host_name();
  // As root, agents may not fall back to the daemon's own account, which would give them full
  // rights on the machine.
  s->refuse_own_account = ::geteuid() == 0;
#ifdef WENDRO_TEST_HOOKS
  // Test machines run their daemons as root with no other account to run agents as.
  if (std::getenv("WENDRO_TEST_AGENTS_AS_DAEMON")) s->refuse_own_account = false;
#endif
  // Built once from the settings given here and shared by the callback; without a models section
  // the defaults apply.
  auto catalog = std::make_shared<model_catalog::ModelCatalog>(settings.models.value_or(config::ModelsSection{}));
  s->model_for_tier = [catalog](std::string_view provider, ModelTier tier) { return catalog->model_for_tier(provider, tier); };
  std::weak_ptr<ServerBroadcasts> broadcasts = state->broadcasts;
  s->publish_team = [broadcasts](const ServerMessage& message) {
    if (auto b = broadcasts.lock()) b->teams_changed.send(to_value(message));
  };
  s->announce_session = [broadcasts](const SessionInfo& info) {
    if (auto b = broadcasts.lock()) b->session_created.send(info);
  };
  s->watch_leader = team_leader_reply_watcher(*state);
  if (state->sessions) {
    const auto& env = state->sessions->settings().base_env;
    s->daemon_socket = env_value(env, "DAEMON_SOCKET").value_or("");
    // Only the exact text "true" turns this on; an unset variable or "1" leaves it off.
    s->tls = env_value(env, "TLS") == std::optional<std::string>("true");
  }
  s->daemon_version = std::string(kVersion);
  s->cli = session_team::locate_cli_executable;
  if (state->sessions) set_team_skill_writer(*state->sessions);
  return s;
}

}  // namespace wendro::daemon
