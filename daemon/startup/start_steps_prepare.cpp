// The start-up steps up to the services: configuration, listen address, store, sessions, restore.

#include "daemon/startup/start_steps.hpp"

#include "daemon/startup/node_update_wiring.hpp"
#include "util/net/address_text.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/legacy_agent_assets.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/flags/signed_flags.hpp"
#include "daemon/pty_holder/launcher.hpp"
#include "daemon/server/http/client_listener.hpp"
#include "daemon/session/agent_program/program_runtime.hpp"
#include "daemon/session/default_session_user.hpp"
#include "daemon/session/terminal/held_sessions.hpp"
#include "daemon/session/terminal/terminal_recorders.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"
#include "daemon/terminal_watch/signal_recorder.hpp"
#include "daemon/session_supervision/activity.hpp"
#include "daemon/session_supervision/stall_watch.hpp"
#include "daemon/startup/bash_output_wiring.hpp"
#include "daemon/startup/local_addrs.hpp"
#include "daemon/startup/preflight.hpp"
#include "util/platform/private_files.hpp"
#include "util/run_blocking.hpp"
#include "util/version.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// The cluster section's node id, when there is one.
std::optional<Uuid> local_node_id(const config::DaemonConfig& config) {
  if (!config.cluster) return std::nullopt;
  return config.cluster->node_id;
}

}  // namespace

// Blocking calls capture by reference only (a lambda that owns nothing is safe to build inside
// a co_await expression).

// The configuration file and the node identity.
asio::awaitable<Result<void>> load_configuration(RunContext& ctx, Startup& s) {
  // A load that breaks down (rather than reporting a failure) must not take the pool thread down.
  auto loaded = co_await run_blocking(*ctx.blocking, [&]() -> Result<StartupConfig> {
    try {
      return load_startup_config(ctx.args);
    } catch (const std::exception& e) {
      return std::unexpected(Error(e.what()).context("config load task failed"));
    }
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  s.config = std::make_shared<const StartupConfig>(std::move(*loaded));
  auto identity = co_await run_blocking(*ctx.blocking, [&] { return load_node_identity(ctx.data_dir); });
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  s.identity = std::move(*identity);
  set_managed_by_app(s.settings().managed_by_app);
  if (!s.settings().token) co_return fail("auth token missing after config load - check config file");
  co_return Result<void>{};
}

// The client port's address. Any address: native clients speak raw-key TLS, and plaintext from
// elsewhere than loopback and the listed networks is refused on the routes with credentials.
Result<void> choose_listen_address(Startup& s) {
  const auto& settings = s.settings();
  auto address = listen_address(settings.bind, settings.port);
  if (!address) return std::unexpected(std::move(address.error()));
  s.address = *address;
  start_log().info("starting Wendro daemon",
                   {kv("bind", net::endpoint_text(*address)),
                    kv("config_path", s.config->config_path)});
  // A hash of the token, never its characters: the log is readable by more than the token is.
  start_log().info("auth token fingerprint (SHA-256): " + token_fingerprint(*settings.token));
  log_release_keys();
  return {};
}

// The co-located command-line client: the desktop app updates its own.
void report_colocated_client(const Startup& s) {
  // Installing the co-located client is not built on this platform: nothing to say until it is.
  if (s.settings().managed_by_app)
    start_log().info("node run by the desktop app: its binary and CLI update with the app");
}

// The terminal holders' folder, then the store.
asio::awaitable<Result<void>> open_store(RunContext& ctx, Startup& s) {
  // Terminal holders serve their sockets from an owner-only folder of their own.
  if (auto holders = platform::ensure_private_dir(pty_holder::holders_dir(ctx.data_dir)); !holders)
    co_return std::unexpected(std::move(holders.error()));
  // A node the desktop app runs gets its client with the app.
  if (!s.settings().managed_by_app) co_await run_blocking(*ctx.blocking, [] {
      prepare_node_update_files();
      return true;
    });
  auto db_path = ctx.data_dir / "data.sqlite3";
  start_log().info("opening session database", {kv("db_path", db_path)});
  // A store still holding asset files of the former layout needs their converter to migrate.
  db::set_legacy_asset_converter(agent::convert_legacy_asset_rows);
  auto db = co_await run_blocking(*ctx.blocking, [&] { return db::open_database(db_path); });
  if (!db) co_return std::unexpected(std::move(db.error()));
  s.db = std::move(*db);
  co_return Result<void>{};
}

// The local addresses, the feature flags, then the session manager, empty.
asio::awaitable<Result<void>> start_features_and_sessions(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  s.addresses = co_await run_blocking(
      pool, [&] { return detect_local_addresses(system_address_sources(), include_dns_name(settings)); });
  auto in_session = bind_in_session_listener(ctx.io);
  if (!in_session) co_return std::unexpected(std::move(in_session.error()));
  s.in_session = std::move(*in_session);
  const auto socket = session_daemon_socket(s.address, s.in_session.address, s.addresses);
  s.features = co_await run_blocking(
      pool, [&] { return config::load_feature_flags(settings, ctx.data_dir, config::pinned_flags_verifier()); });
  // Sessions get signed grants from the one issuer; the admin token itself never leaves the daemon.
  s.credentials = std::make_shared<SessionCredentials>(*settings.token, session_credential_scope(cluster_node_id(settings)));
  auto issuer = std::make_shared<SessionCredentialIssuer>(
      *settings.token, session_node_name(cluster_node_id(settings)),
      [credentials = s.credentials](const SessionGrant& grant) -> Result<std::string> {
        return credentials->mint(grant);
      });
  session::SessionSettings session_settings{
      .claude_bin = settings.claude_bin,
      .default_pty_shell = settings.default_pty_shell,
      .default_working_dir = settings.default_working_dir,
      .arguments = settings.arguments.value_or(std::vector<std::string>{}),
      .trusted_dirs = settings.trusted_dirs,
      .commands = settings.commands,
      .db = s.db,
      .agent_title_patterns = settings.notifications ? settings.notifications->agent_detection
                                                     : config::default_agent_detection_patterns(),
      .base_env = session_base_env(settings, socket, s.in_session.sessions_use_tls(), s.identity->hex()),
      .terminal_output_max_bytes = settings.terminal_output_max_bytes,
      .holders_dir = pty_holder::holders_dir(ctx.data_dir)};
  s.sessions = std::make_shared<SessionManager>(issuer, Broadcast<json::Value>("session_events", 64),
                                                std::move(session_settings));
  s.sessions->use_holders = true;
  auto main_loop = co_await asio::this_coro::executor;
  session::set_program_runtime(*s.sessions, ctx.io, pool);
  session::start_terminal_recorders(main_loop, s.sessions);
  s.terminal_watches = terminal_watch::plug_terminal_watches(*s.sessions);
  plug_bash_task_output(*s.sessions, main_loop, pool);
  terminal_watch::start_program_signal_recorder(main_loop, s.sessions);
  session_supervision::start_stall_watcher(main_loop, s.sessions, pool);
  session_supervision::start_presence_scan(main_loop, s.sessions, pool);
  co_return Result<void>{};
}

// The previous run's store rows, then the projects, the teams and the default session user; the
// held sessions' re-attaches run on while the daemon begins to answer.
asio::awaitable<void> restore_previous_state(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  auto local_node = local_node_id(settings);
  auto loaded = co_await load_previous_run(pool, *s.db, local_node);
  auto load = std::make_shared<PreviousRunLoad>(std::move(loaded));
  s.agents_with_session = load->agents_with_session;
  s.conversation_ids = load->conversation_ids;
  s.projects = co_await restore_projects(pool, *s.db);
  s.teams = co_await restore_teams(pool, *s.db, *s.sessions);
  s.default_user = co_await run_blocking(pool, [&] {
    return settle_default_session_user(settings.default_session_user, s.projects, cluster_node_id(settings),
                                       system_account_check());
  });

  // Held terminals are re-attached concurrently, each on a strand of its own, so that the loop's
  // threads share the work of many; the clean-up of the previous run's rows follows them. The
  // task owns what it reads: the start may fail and end before it does.
  ReattachJob reattach = [&pool, db = s.db, io = ctx.io](SessionManager& sessions, db::PtyHolderRecord row,
                                                         std::optional<db::SessionRow> stored) {
    return asio::co_spawn(asio::make_strand(io),
                          session::reattach_held_terminal(sessions, std::move(row), std::move(stored), pool, db),
                          asio::use_awaitable);
  };
  // Begun once the client port is served (begin_reattach): 200 re-attaches keep the main loop's
  // threads busy for a while, and the rest of the start would wait behind them. On a strand:
  // the re-attach jobs' completions count down on the task's executor.
  s.begin_reattach = [io = ctx.io, &pool, db = s.db, sessions = s.sessions, gate = s.restore, load,
                      reattach = std::move(reattach)]() mutable {
    spawn_logged(asio::make_strand(io), "held session re-attach",
                 [&pool, db, sessions, gate, load, reattach = std::move(reattach)]() -> asio::awaitable<void> {
                   // The holders running now, before the re-attaches and before anything can start a
                   // session (whatever does waits for the gate): those no re-attach keeps are ended
                   // afterwards, and a holder started later is never among them. The scan reads every
                   // process of the machine, which is why it runs here and not before the port is
                   // served.
                   const auto holders_dir = sessions->settings().holders_dir;
                   auto running = co_await run_blocking(pool, [&] { return pty_holder::find_running_holders(holders_dir); });
                   auto previous = co_await reattach_previous_run(pool, *db, *sessions, reattach, *load);
                   // A holder started for a session the store never kept (the daemon stopped, or the
                   // disk was full, between the start and the save) is ended too.
                   const auto& kept = previous.reattached;
                   auto unowned = co_await run_blocking(pool, [&] { return pty_holder::end_holders_not_kept(running, kept); });
                   static const Log held_log("wendro_daemon::session::held");
                   for (const auto& id : unowned)
                     held_log.warn("ended a terminal holder that no stored session owns", {kv("session_id", id)});
                   gate->open(std::move(previous));
                 },
                 // Whatever ended the task, nothing waits for the gate forever.
                 [gate] { gate->open({}); });
  };
}

void begin_reattach(Startup& s) {
  if (auto begin = std::exchange(s.begin_reattach, nullptr)) begin();
}

// The audit log, the services and broadcast channels, and the runtimes.
asio::awaitable<Result<void>> create_services(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto config_dir = s.config->config_path.parent_path();
  // The audit log opens before the cluster preferences are read, so its line comes first.
  audit::AuditLog audit_log;
  if (auto audit_path = audit_log_path(s.settings()))
    audit_log = co_await run_blocking(pool, [&] { return audit::open_audit_log(*audit_path); });
  s.services = co_await run_blocking(pool, [&] { return create_daemon_services(s.addresses, config_dir); });
  s.services->broadcasts->session_events = s.sessions->events();
  s.services->audit_log = std::move(audit_log);
  auto runtimes = create_runtimes();
  if (!runtimes) co_return std::unexpected(std::move(runtimes.error()));
  ctx.runtimes = std::move(*runtimes);
  co_return Result<void>{};
}

}  // namespace wendro::daemon
