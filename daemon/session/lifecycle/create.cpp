#include "daemon/session/lifecycle/create.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/terminal/command_resolution.hpp"
#include "util/json/writer.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& crud_log() {
  static const Log log("wendro_daemon::session::crud");
  return log;
}

const char* role_text(const TeamMembership& team) { return team.worker ? "worker" : "leader"; }


}  // namespace

std::map<std::string, std::string> team_environment(const TeamMembership& team, const Uuid& session_id,
                                                    const std::optional<std::map<std::string, std::string>>& env) {
  std::map<std::string, std::string> out{{"ZAPH_TEAM_ID", team.team_id.to_string()},
                                         {"ZAPH_SESSION_ID", session_id.to_string()},
                                         {"ZAPH_TEAM_ROLE", role_text(team)},
                                         {"ZAPH_DAEMON_SOCKET", team.daemon_socket}};
  if (env)
    for (const auto& [k, v] : *env) out.insert_or_assign(k, v);
  return out;
}

std::string bootstrap_chunk(const TeamMembership& team, const Uuid& session_id) {
  json::Writer w;
  w.begin_object();
  w.key("leader_session_id");
  w.string(team.leader_session_id.to_string());
  w.key("role");
  w.string(role_text(team));
  w.key("session_id");
  w.string(session_id.to_string());
  w.key("team_id");
  w.string(team.team_id.to_string());
  w.key("team_name");
  w.string(team.team_name);
  w.end_object();
  return std::string(kBootstrapPrefix) + w.take();
}

std::string opencode_team_config(const std::filesystem::path& cli) {
  json::Writer w;
  w.begin_object();
  w.key("mcp");
  w.begin_object();
  w.key("wendro-team");
  w.begin_object();
  w.key("command");
  w.begin_array();
  w.string(cli.string());
  w.string("team");
  w.string("mcp");
  w.end_array();
  w.key("enabled");
  w.boolean(true);
  w.key("type");
  w.string("local");
  w.end_object();
  w.end_object();
  w.end_object();
  return w.take();
}

asio::awaitable<Result<SessionInfo>> create_session(SessionManager& sessions, CreateSessionRequest request,
                                                    asio::thread_pool& blocking) {
  const auto& settings = sessions.settings();
  NewSessionPlan plan;
  auto& info = plan.state.info;
  // Working folder and identity.
  info.working_dir = request.working_dir;
  if ((request.working_dir.empty() || request.working_dir == ".") && settings.default_working_dir)
    info.working_dir = *settings.default_working_dir;
  info.id = request.session_id.value_or(Uuid::v4());
  const auto id_text = info.id.to_string();
  const auto now = Timestamp::now();
  info.name = request.name;
  info.mode = request.mode;
  info.created_at = info.last_active = now;
  info.project_id = request.project_id;
  info.hidden = request.hidden;
  info.owner = request.owner;
  info.layout_slot = request.layout_slot;
  if (request.provider) info.provider = *request.provider;
  info.run_as_user = request.run_as_user;
  info.command = request.command;

  // Team preparation.
  std::map<std::string, std::string> team_env;
  if (request.team) {
    const auto& team = *request.team;
    info.team_id = team.team_id;
    info.is_team_leader = !team.worker;
    team_env = team_environment(team, info.id, request.env);
    if (auto& writer = sessions.neighbours().team_skill_writer) {
      if (auto written = writer(info.working_dir, team, info.id, team_env); !written)
        crud_log().warn("failed to materialise team skill; continuing without it",
                        {kv("session_id", id_text), kv("team_id", team.team_id.to_string()),
                         kv("working_dir", info.working_dir), kv("error", written.error().to_string())});
    }
    plan.bootstrap = bootstrap_chunk(team, info.id);
    plan.team = team;
  }

  if (request.mode == SessionMode::Pty) {
    auto resolved = resolve_terminal_command(sessions, {.command = request.command,
                                                        .arguments = request.arguments,
                                                        .run_as_user = request.run_as_user,
                                                        .env = request.env,
                                                        .credential_scope = request.credential_scope,
                                                        .session_id = info.id,
                                                        .working_dir = info.working_dir,
                                                        .team_env = team_env});
    if (!resolved) co_return std::unexpected(std::move(resolved.error()));
    info.kind = resolved->kind;
    if (resolved->login) info.tags = {"agent-login"};
    const std::uint16_t cols = request.pty_cols.value_or(kDefaultCols), rows = request.pty_rows.value_or(kDefaultRows);
    info.pty_cols = cols;
    info.pty_rows = rows;
    plan.state.size = TerminalSize{cols, rows};
    plan.spawn = PtySpawnInput{.program = resolved->program,
                               .args = resolved->args,
                               .working_dir = info.working_dir,
                               .env = resolved->env,
                               .cols = cols,
                               .rows = rows};
    plan.held = sessions.use_holders;
    plan.holders_dir = settings.holders_dir;
    plan.holder_program = settings.holder_program;
    plan.spec = std::move(resolved->spawn_spec);
    plan.login = resolved->login;
  } else {
    plan.state.agent_command = request.command;
  }
  plan.state.extra_args = request.arguments.value_or(std::vector<std::string>{});
  plan.extra_args = plan.state.extra_args;
  plan.state.extra_env = team_env.empty() ? request.env : std::optional(team_env);
  plan.state.credential_scope = request.credential_scope;
  plan.resume_id = request.resume_id;
  plan.recorded_command = request.command;

  auto created = co_await start_new_session(sessions, std::move(plan), blocking, sessions.db());
  if (!created) co_return std::unexpected(std::move(created.error()));
  co_return (*created)->info();
}

asio::awaitable<Result<SessionInfo>> create_plain_session(SessionManager& sessions, CreateSessionRequest request,
                                                          asio::thread_pool& blocking) {
  request.env.reset();
  request.team.reset();
  request.session_id.reset();
  request.credential_scope.reset();
  co_return co_await create_session(sessions, std::move(request), blocking);
}

asio::awaitable<Result<SessionInfo>> create_team_session(SessionManager& sessions, CreateSessionRequest request, bool tls,
                                                         asio::thread_pool& blocking) {
  auto env = request.env.value_or(std::map<std::string, std::string>{});
  env.insert_or_assign("ZAPH_TLS", tls ? "true" : "false");
  if (request.provider == AgentProvider::OpenCode) {
    auto cli = platform::find_cli_exe().value_or("wendro");
    env.insert_or_assign("OPENCODE_CONFIG_CONTENT", opencode_team_config(cli));
  }
  request.env = std::move(env);
  request.hidden = false;
  request.owner.reset();
  request.pty_cols.reset();
  request.pty_rows.reset();
  request.project_id.reset();
  request.layout_slot.reset();
  request.credential_scope.reset();
  co_return co_await create_session(sessions, std::move(request), blocking);
}

}  // namespace wendro::daemon::session
