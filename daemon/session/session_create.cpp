#include "daemon/session/session_create.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/db/sessions/pty_holders.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/pty_holder/flows.hpp"
#include "daemon/pty_holder/launcher.hpp"
#include "daemon/pty_holder/pty_child.hpp"
#include "daemon/session/terminal/command_resolution.hpp"
#include "daemon/session/persist.hpp"
#include "daemon/session/terminal/run_as_diagnostics.hpp"
#include "daemon/session/session_events.hpp"
#include "daemon/session/session_record.hpp"
#include "util/json/writer.hpp"
#include "util/platform/program_lookup.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/within.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

namespace {

const Log& crud_log() {
  static const Log log("wendro_daemon::session::crud");
  return log;
}

const char* role_text(const TeamMembership& team) { return team.worker ? "worker" : "leader"; }

struct SpawnedTerminal {
  pty_holder::SessionTerminal terminal;
  std::shared_ptr<BoundedQueue<std::string>> local_input;
  ExitWait exit;
  std::optional<std::uint32_t> child_pid;
  std::optional<pty_holder::HolderRecord> record;
};

asio::awaitable<Result<SpawnedTerminal>> spawn_terminal(const NewSessionPlan& plan, const Uuid& id,
                                                        const SessionOutput& output, asio::thread_pool& blocking) {
  const auto& in = *plan.spawn;
  if (plan.held) {
    holder::EnvPairs env(in.env.begin(), in.env.end());
    pty_holder::TerminalStart start{
        .session_id = id,
        .program = in.program,
        .args = in.args,
        .working_dir = in.working_dir,
        .env = std::move(env),
        .cols = in.cols,
        .rows = in.rows,
        .holders_dir = plan.holders_dir,
        .output = [output](std::string text, std::uint64_t offset) { publish_output_chunk(output, std::move(text), offset); },
        .holder_program = plan.holder_program};
    auto launched = co_await pty_holder::launch_holder(std::move(start), blocking);
    if (!launched) co_return std::unexpected(std::move(launched.error()));
    std::shared_ptr<pty_holder::HolderLink> link = std::move(launched->link);
    auto exit = held_exit_wait(*link);
    co_return SpawnedTerminal{.terminal = link, .exit = std::move(exit), .child_pid = launched->child_pid, .record = launched->record};
  }
  auto handles = co_await spawn_pty(in, output, blocking);
  if (!handles) co_return std::unexpected(std::move(handles.error()));
  auto pid = static_cast<std::uint32_t>(handles->child.pid());
  co_return SpawnedTerminal{.terminal = handles->terminal,
                            .local_input = handles->input,
                            .exit = local_exit_wait(std::move(handles->child), handles->output_drained),
                            .child_pid = pid};
}

// The project root of a new session's folder, looked up (a `git` run) on the pool while the
// terminal starts instead of after it: the answer to the client waits for both.
class ProjectRootLookup {
 public:
  ProjectRootLookup(const asio::any_io_executor& loop, asio::thread_pool& blocking, std::string dir)
      : found_(std::make_shared<Found>(loop, 1)) {
    asio::post(blocking, [found = found_, dir = std::move(dir)] {
      // Nobody may be waiting any more (the spawn failed); the one-place buffer takes it anyway.
      (void)found->try_send(boost::system::error_code{}, git_project_root(dir));
    });
  }

  asio::awaitable<std::optional<std::string>> result() {
    auto [ec, root] = co_await found_->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
    co_return std::move(root);
  }

 private:
  using Found = asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<std::string>)>;
  std::shared_ptr<Found> found_;
};

// The client next to the daemon's own executable, else on the search path, else its bare name.
std::filesystem::path locate_cli_executable() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  for (const char* name : {"wendro", "zaph"}) {
    if (!ec) {
      auto beside = self.parent_path() / name;
      if (std::filesystem::is_regular_file(beside, ec)) return beside;
    }
    if (auto found = platform::find_on_path(name)) return *found;
  }
  return "wendro";
}

}  // namespace

std::optional<std::string> git_project_root(const std::string& dir) {
  auto git = platform::find_on_path("git");
  if (!git) return std::nullopt;
  auto ran = platform::run({.program = *git, .args = {"-C", dir, "rev-parse", "--show-toplevel"}, .env = platform::Environment::inherited()},
                           "", std::chrono::seconds(60));
  if (!ran || !ran->status.success() || ran->timed_out) return std::nullopt;
  auto root = text::trim_space(ran->out);
  if (root.empty()) return std::nullopt;
  return std::string(root);
}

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

// Ends a terminal that was started for a session that could not be kept: its program, and
// its holder with the program's whole tree.
asio::awaitable<void> end_spawned_terminal(const SpawnedTerminal& spawned, asio::thread_pool& blocking) {
  (void)pty_holder::terminate_terminal_child(spawned.terminal);
  if (spawned.record) co_await pty_holder::end_holder(*spawned.record, blocking);
}

asio::awaitable<Result<std::shared_ptr<Session>>> start_new_session(SessionManager& sessions, NewSessionPlan plan,
                                                                    asio::thread_pool& blocking, db::DatabaseHandle db) {
  const auto& log = crud_log();
  // Taken once: the session's tasks run on strands over it.
  const auto loop = co_await asio::this_coro::executor;
  const auto id = plan.state.info.id;
  const auto id_text = id.to_string();
  const auto mode = plan.state.info.mode;
  auto session = std::make_shared<Session>(std::move(plan.state));
  const auto& output = session->output();

  auto pending = std::make_shared<db::SharedPendingOutput>();
  pending->buffer.coalesce = mode == SessionMode::Pty;
  if (pending->buffer.coalesce) pending->buffer.stored_limit = sessions.settings().terminal_output_max_bytes;
  auto wake = std::make_shared<WakeSignal>();
  {
    std::lock_guard lock(output.ring->mutex);
    attach_output_persistence(output.ring->ring, OutputPersistence{.pending = pending, .wake = wake, .session_id = id_text});
  }
  // Taken before the first chunk, so the detector sees the whole stream.
  auto detector_output = std::make_shared<Broadcast<OutputChunk>::Receiver>(output.output.subscribe());

  ProjectRootLookup project_root(loop, blocking, session->info().working_dir);
  std::optional<SpawnedTerminal> spawned;
  auto spawn_began = wendro::Clock::real().now_steady();  // its first output is timed from here
  if (plan.spawn) {
    // The size comes first: the reader starts inside the spawn and may publish at once.
    publish_output_chunk(output, resize_marker(plan.spawn->cols, plan.spawn->rows));
    if (plan.bootstrap) publish_output_chunk(output, *plan.bootstrap);
    const auto command = pty_holder::command_text(plan.spawn->program, plan.spawn->args);
    auto raced = co_await within(kSpawnTimeout, spawn_terminal(plan, id, output, blocking));
    if (!raced) {
      log.error("PTY spawn timed out after 60s - system overloaded",
                {kv("command", command), kv("working_dir", plan.spawn->working_dir)});
      co_return fail(std::string(kSpawnTimedOut));
    }
    auto& result = *raced;
    if (!result) {
      log.error("failed to spawn PTY process", {kv("command", command), kv("working_dir", plan.spawn->working_dir),
                                                kv("error", result.error().to_string())});
      co_return std::unexpected(std::move(result.error()));
    }
    spawned = std::move(*result);
  } else if (plan.bootstrap) {
    publish_output_chunk(output, *plan.bootstrap);
  }

  auto root = co_await project_root.result();
  auto info = session->with_state([&](SessionState& s) {
    s.info.project_root = std::move(root);
    return s.info;
  });

  std::shared_ptr<OutputPersistWorker> worker;
  if (db) {
    auto row = session_row_from_info(info);
    // A session the store does not hold would be lost at the next restart while its program
    // ran on, out of reach: creation fails instead, and ends what it started.
    auto saved = co_await run_blocking(blocking, [&] { return db::save_session(*db, row, plan.extra_args); });
    if (!saved) {
      log.error("failed to save the new session; ending it",
                {kv("session_id", id_text), kv("error", saved.error().to_string())});
      if (spawned) co_await end_spawned_terminal(*spawned, blocking);
      co_return std::unexpected(std::move(saved.error()).context("failed to save the session"));
    }
    if (spawned && spawned->record) {
      auto record = *spawned->record;
      record.run_as_user = info.run_as_user;
      record.command = plan.recorded_command;
      auto stored = co_await run_blocking(blocking, [&] { return db::save_pty_holder(*db, holder_row(record)); });
      if (!stored) {
        log.error("failed to record the terminal holder; ending the new session",
                  {kv("session_id", id_text), kv("error", stored.error().to_string())});
        co_await end_spawned_terminal(*spawned, blocking);
        (void)co_await run_blocking(blocking, [&] { return db::delete_session(*db, id_text); });
        co_return std::unexpected(std::move(stored.error()).context("failed to record the terminal holder"));
      }
    }
    if (plan.resume_id) {
      auto stored = co_await run_blocking(blocking, [&] { return db::set_session_resume_id(*db, id_text, *plan.resume_id); });
      if (!stored) log.warn("failed to persist resume id", {kv("session_id", id_text), kv("error", stored.error().to_string())});
    }
    worker = std::make_shared<OutputPersistWorker>(id_text, pending, wake, db, loop, blocking);
  }

  auto& neighbours = sessions.neighbours();
  if (plan.login && neighbours.login_prompt_watcher)
    neighbours.login_prompt_watcher(sessions, id, std::make_shared<Broadcast<OutputChunk>::Receiver>(output.output.subscribe()),
                                    *plan.login);
  if (mode == SessionMode::Sdk && neighbours.agent_auth_watcher)
    neighbours.agent_auth_watcher(sessions, id, info.working_dir, info.provider, info.run_as_user,
                                  std::make_shared<Broadcast<OutputChunk>::Receiver>(output.output.subscribe()));

  if (spawned && info.run_as_user) {
    note_run_as_pty_spawned(loop, blocking, id, *info.run_as_user, plan.spawn->program, spawned->child_pid, plan.held,
                            output.ring, spawn_began);
  }

  ExitWait exit;
  session->with_state([&](SessionState& s) {
    if (spawned) {
      s.terminal = spawned->terminal;
      s.local_input = spawned->local_input;
      s.child_pid = spawned->child_pid;
      exit = std::move(spawned->exit);
    }
    if (plan.resume_id) s.conversation->id = plan.resume_id;
    s.persist_worker = std::move(worker);
  });
  const auto snapshot = SessionSnapshot{.info = info};
  sessions.insert_session(session);
  if (plan.spec) register_spawn_spec(sessions, id, std::move(*plan.spec));
  if (exit) start_exit_watcher(sessions, loop, id, std::move(exit), 0, info.run_as_user.has_value());
  sessions.start_idle_detector({.patterns = sessions.agent_title_patterns(),
                                .output = std::move(detector_output),
                                .session_id = id,
                                .session = session,
                                .working_dir = info.working_dir,
                                .channels = sessions.terminal_events(),
                                .executor = loop});
  sessions.mark_live_owned(id);
  log.info("session created", {kv("session_id", id_text), kv("dir", info.working_dir), kv("name", info.name.value_or("")),
                               kv("mode", mode_text(mode))});
  sessions.broadcast_session_update({.kind = SessionMutation::Kind::Created, .session = snapshot, .session_id = id});
  co_return session;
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
    auto cli = locate_cli_executable();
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
