#include "daemon/startup/run_daemon.hpp"

#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/config/config_watcher.hpp"
#include "daemon/core/instance_lock.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/core/node_identity.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/core/runtimes.hpp"
#include "daemon/db/engine/blocking.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/flags/flag_refresh.hpp"
#include "daemon/flags/signed_flags.hpp"
#include "daemon/mdns/mdns_avahi.hpp"
#include "daemon/pty_holder/launcher.hpp"
#include "daemon/server/browser_tls.hpp"
#include "daemon/server/client_listener.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/server/http_server.hpp"
#include "daemon/server/router.hpp"
#include "daemon/server/serving_threads.hpp"
#include "daemon/session/default_session_user.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/startup/background_tasks.hpp"
#include "daemon/startup/local_address_watch.hpp"
#include "daemon/startup/local_addrs.hpp"
#include "daemon/startup/preflight.hpp"
#include "daemon/startup/runas_helper_refresh.hpp"
#include "daemon/startup/server_state.hpp"
#include "daemon/startup/services.hpp"
#include "daemon/startup/startup_config.hpp"
#include "daemon/startup/startup_restore.hpp"
#include "util/platform/private_files.hpp"
#include "util/version.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

const Log& start_log() {
  static const Log log("wendro_daemon");
  return log;
}

// Logs at debug how long each start-up phase took, from the end of the one before.
class PhaseTimer {
 public:
  void done(std::string_view phase) {
    auto now = std::chrono::steady_clock::now();
    start_log().debug("start-up phase finished",
                      {kv("phase", phase), kv("ms", fmt::format("{:.1f}", std::chrono::duration<double, std::milli>(now - last_).count()))});
    last_ = now;
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// What the run function owns outside the start-up task: it outlives the task's frame.
struct RunContext {
  std::vector<std::string> args;
  std::filesystem::path data_dir;
  std::shared_ptr<ShutdownTrigger> trigger;
  std::shared_ptr<asio::signal_set> signals;
  std::shared_ptr<std::atomic<bool>> restart_requested;
  asio::any_io_executor io;
  asio::thread_pool* blocking = nullptr;  // every database call and file load runs here
  std::optional<Runtimes> runtimes;       // stopped by the run function after serving ends
};

// What the start-up steps make, in the order they make it; each step reads what the earlier
// ones left here. It lives in the start-up task's frame until serving ends.
struct Startup {
  std::shared_ptr<const StartupConfig> config;
  std::shared_ptr<const NodeTlsIdentity> identity;
  asio::ip::tcp::endpoint address;
  db::DatabaseHandle db;
  std::vector<std::string> addresses;
  std::shared_ptr<config::FeatureService> features;
  std::shared_ptr<SessionManager> sessions;
  std::map<std::string, db::ProjectRow> projects;
  RestoredTeams teams;
  std::optional<std::string> default_user;
  std::optional<DaemonServices> services;
  std::shared_ptr<std::atomic<bool>> draining = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ServerState> state;
  std::unique_ptr<mdns::Responder> announcement;  // kept until the run ends
  std::optional<server::Router> router;

  const config::DaemonConfig& settings() const { return *config->loaded; }
};

// The flags are fetched only when the update settings ask for it and name a release service.
bool flag_fetching_enabled(const config::DaemonConfig& config) {
  auto settings = config::effective_update_settings(config);
  if (!settings.fetch_flags) return false;
  return config::flags_url(settings.manifest_url.value_or("")).has_value();
}

// The cluster section's node id, when there is one.
std::optional<Uuid> local_node_id(const config::DaemonConfig& config) {
  if (!config.cluster) return std::nullopt;
  return config.cluster->node_id;
}

// Blocking calls capture by reference only (a lambda that owns nothing is safe to build inside
// a co_await expression).

// The configuration file and the node identity.
asio::awaitable<Result<void>> load_configuration(RunContext& ctx, Startup& s) {
  // A load that breaks down (rather than reporting a failure) must not take the pool thread down.
  auto loaded = co_await db::run_blocking(*ctx.blocking, [&]() -> Result<StartupConfig> {
    try {
      return load_startup_config(ctx.args);
    } catch (const std::exception& e) {
      return std::unexpected(Error(e.what()).context("config load task failed"));
    }
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  s.config = std::make_shared<const StartupConfig>(std::move(*loaded));
  auto identity = co_await db::run_blocking(*ctx.blocking, [&] { return load_node_identity(ctx.data_dir); });
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  s.identity = std::move(*identity);
  set_managed_by_app(s.settings().managed_by_app);
  if (!s.settings().token) co_return fail("auth token missing after config load - check config file");
  co_return Result<void>{};
}

// The client port's address, narrowed to loopback while the port has no raw-key TLS: a wider
// bind would offer the token handshake in the clear to the network.
Result<void> choose_listen_address(Startup& s) {
  const auto& settings = s.settings();
  auto address = listen_address(settings.bind, settings.port);
  if (!address) return std::unexpected(std::move(address.error()));
  if (!address->address().is_loopback()) {
    start_log().warn("raw-key TLS is not available on the client port yet; listening on loopback only",
                     {kv("bind", settings.bind)});
    *address = asio::ip::tcp::endpoint(address->address().is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                                                  : asio::ip::address(asio::ip::address_v4::loopback()),
                                       address->port());
  }
  s.address = *address;
  start_log().info("starting Wendro daemon",
                   {kv("bind", address->address().to_string() + ":" + std::to_string(address->port())),
                    kv("config_path", s.config->config_path)});
  // A hash of the token, never its characters: the log is readable by more than the token is.
  start_log().info("auth token fingerprint (SHA-256): " + token_fingerprint(*settings.token));
  log_release_keys();
  return {};
}

// The co-located command-line client: the desktop app updates its own.
void report_colocated_client(const Startup& s) {
  if (s.settings().managed_by_app)
    start_log().info("node run by the desktop app: its binary and CLI update with the app");
  else
    start_log().warn(
        "could not install the co-located Wendro CLI; the daemon keeps starting and the download fallback retries",
        {kv("error", "installing the co-located client is not supported on this platform yet"),
         kv("daemon_version", kVersion)});
}

// The terminal holders' folder, then the store.
asio::awaitable<Result<void>> open_store(RunContext& ctx, Startup& s) {
  // Terminal holders serve their sockets from an owner-only folder of their own.
  if (auto holders = platform::ensure_private_dir(pty_holder::holders_dir(ctx.data_dir)); !holders)
    co_return std::unexpected(std::move(holders.error()));
  auto db_path = ctx.data_dir / "data.sqlite3";
  start_log().info("opening session database", {kv("db_path", db_path)});
  auto db = co_await db::run_blocking(*ctx.blocking, [&] { return db::open_database(db_path); });
  if (!db) co_return std::unexpected(std::move(db.error()));
  s.db = std::move(*db);
  co_return Result<void>{};
}

// The local addresses, the feature flags, then the session manager, empty.
asio::awaitable<void> start_features_and_sessions(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  s.addresses = co_await db::run_blocking(
      pool, [&] { return detect_local_addresses(system_address_sources(), include_dns_name(settings)); });
  s.features = co_await db::run_blocking(
      pool, [&] { return config::load_feature_flags(settings, ctx.data_dir, config::pinned_flags_verifier()); });
  auto issuer = std::make_shared<SessionCredentialIssuer>(*settings.token, session_node_name(cluster_node_id(settings)));
  s.sessions = std::make_shared<SessionManager>(issuer, Broadcast<json::Value>("session_events", 64));
}

// The previous run's sessions, then the projects, the teams and the default session user.
asio::awaitable<void> restore_previous_state(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  auto reattach = no_reattach();
  auto local_node = local_node_id(settings);
  co_await restore_previous_run(pool, *s.db, *s.sessions, reattach, local_node);
  s.projects = co_await restore_projects(pool, *s.db);
  s.teams = co_await restore_teams(pool, *s.db, *s.sessions);
  s.default_user = co_await db::run_blocking(pool, [&] {
    return settle_default_session_user(settings.default_session_user, s.projects, cluster_node_id(settings),
                                       system_account_check());
  });
}

// The audit log, the services and broadcast channels, and the runtimes.
asio::awaitable<Result<void>> create_services(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto config_dir = s.config->config_path.parent_path();
  // The audit log opens before the cluster preferences are read, so its line comes first.
  audit::AuditLog audit_log;
  if (auto audit_path = audit_log_path(s.settings()))
    audit_log = co_await db::run_blocking(pool, [&] { return audit::open_audit_log(*audit_path); });
  s.services = co_await db::run_blocking(pool, [&] { return create_daemon_services(s.addresses, config_dir); });
  s.services->broadcasts->session_events = s.sessions->events();
  s.services->audit_log = std::move(audit_log);
  auto runtimes = create_runtimes();
  if (!runtimes) co_return std::unexpected(std::move(runtimes.error()));
  ctx.runtimes = std::move(*runtimes);
  co_return Result<void>{};
}

void build_state(RunContext& ctx, Startup& s) {
  // Every start is standalone until a cluster node can be built.
  if (is_cluster_start(*s.config)) start_log().warn("cluster start requested; this build starts standalone");
  s.state = build_server_state({.input = ctx.runtimes->input->handle(),
                                .config = s.config,
                                .identity = s.identity,
                                .db = s.db,
                                .sessions = s.sessions,
                                .services = &*s.services,
                                .projects = std::move(s.projects),
                                .teams = std::move(s.teams),
                                .default_session_user = std::move(s.default_user),
                                .draining = s.draining,
                                .restart_requested = ctx.restart_requested,
                                .shutdown_trigger = ctx.trigger,
                                .features = s.features});
}

// The configuration watcher, the flag refresh and the upkeep tasks, on the main loop.
asio::awaitable<void> start_background_tasks(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  // No temporary with a destructor may share a full expression with co_await: GCC 12 can
  // destroy it twice. Hence the named executor and inputs here and elsewhere.
  auto main_loop = co_await asio::this_coro::executor;
  // A standalone node has no cluster node, peer exemptions or sandboxes for a reload to change.
  config::start_config_watcher(main_loop, pool.get_executor(), s.config->config_path,
                               {.config = s.state->shared_config,
                                .cluster_node = nullptr,
                                .auth_limiter = nullptr,
                                .plaintext_networks = s.state->plaintext_networks,
                                .sandboxes = nullptr,
                                .features = s.features});
  if (flag_fetching_enabled(settings))
    config::start_flag_refresh(main_loop, pool.get_executor(), s.features, s.state->shared_config, ctx.data_dir);
  start_upkeep_tasks(main_loop, {.pool = &pool,
                                 .db = s.db,
                                 .output_keep_rows = settings.output_keep_rows,
                                 .output_max_age_days = settings.output_max_age_days,
                                 .auth_limiter = s.state->auth_limiter,
                                 .periods = {}});
  asio::co_spawn(main_loop, local_address_watch_task(pool, s.state->shared_config, s.services->local_addresses),
                 asio::detached);
}

// Announces the address the listener really binds, so that nothing is announced while the
// client port stays narrowed to loopback. D-Bus calls block.
asio::awaitable<void> announce(RunContext& ctx, Startup& s) {
  const std::string listened = s.address.address().to_string();
  const auto node_id = cluster_node_id(s.settings());
  s.announcement = co_await db::run_blocking(*ctx.blocking, [&] {
    return mdns::register_mdns({.bind = listened, .port = s.address.port(), .cluster_node_id = node_id},
                               mdns::create_avahi_responder);
  });
}

// The router, and the browser TLS files: unusable ones stop the start even while the port
// serves no TLS.
asio::awaitable<Result<void>> prepare_serving(RunContext& ctx, Startup& s) {
  const auto& settings = s.settings();
  s.router = server::build_client_router({.origins = server::allowed_origins(settings.allowed_origins),
                                          .identity_hex = s.identity->hex(),
                                          .config = s.state->shared_config,
                                          .draining = s.draining});
  auto browser_tls =
      co_await db::run_blocking(*ctx.blocking, [&] { return load_browser_tls(settings.tls_cert, settings.tls_key); });
  if (!browser_tls) co_return std::unexpected(std::move(browser_tls.error()));
  if (*browser_tls)
    start_log().warn("browser TLS is not served on the client port yet; the tls_cert and tls_key files were only checked");
  co_return Result<void>{};
}

// Binds the client listener, starts the drain task, serves, then stops.
asio::awaitable<Result<void>> serve_and_stop(RunContext& ctx, Startup& s, PhaseTimer& phases) {
  const std::string hex = s.identity->hex();
  DrainInputs drain{.signals = ctx.signals,
                    .trigger = ctx.trigger,
                    .draining = s.draining,
                    .server = std::make_shared<server::ClientServerHandle>(),
                    .drain_timeout_secs = s.settings().drain_timeout_secs};
  auto listener = co_await bind_client_listener(ctx.io, s.address);
  if (!listener) co_return std::unexpected(listener.error());
  phases.done("bind_client_listener");
  auto local = listener->local_endpoint();
  start_log().info("listening: raw-key TLS for native clients, plaintext only where allowed",
                   {kv("addr", local.address().to_string() + ":" + std::to_string(local.port())), kv("identity", hex),
                    kv("browser_tls", false)});

  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, drain_and_handoff(drain), asio::detached);
  // The client connections run on serving threads of their own (see serving_threads.hpp).
  auto serving = std::make_shared<server::ServingThreads>(server::ServingThreads::default_count());
  auto served = co_await server::serve(std::move(*listener), *s.router, drain.server, {}, serving);
  if (!served) co_return served;
  start_log().info("daemon stopped");
  co_return Result<void>{};
}

// The start-up steps after the instance lock, in order, then serving.
asio::awaitable<Result<void>> start_and_serve(RunContext& ctx) {
  Startup s;
  PhaseTimer phases;
  if (auto r = co_await load_configuration(ctx, s); !r) co_return r;
  phases.done("load_configuration");
  if (auto r = choose_listen_address(s); !r) co_return r;
  report_colocated_client(s);
  phases.done("choose_listen_address");
  if (auto r = co_await open_store(ctx, s); !r) co_return r;
  phases.done("open_store");
  co_await start_features_and_sessions(ctx, s);
  phases.done("start_features_and_sessions");
  co_await restore_previous_state(ctx, s);
  phases.done("restore_previous_state");
  if (auto r = co_await create_services(ctx, s); !r) co_return r;
  phases.done("create_services");
  build_state(ctx, s);
  phases.done("build_state");
  co_await start_background_tasks(ctx, s);
  phases.done("start_background_tasks");
  co_await announce(ctx, s);
  phases.done("announce");
  if (auto r = co_await prepare_serving(ctx, s); !r) co_return r;
  phases.done("prepare_serving");
  co_return co_await serve_and_stop(ctx, s, phases);
}

}  // namespace

Result<void> run_daemon(ArgList args, std::shared_ptr<std::atomic<bool>> restart_requested) {
  raise_process_priority();
  // Room for many client connections; the server's connection cap is sized from this.
  server::raise_open_files_limit();
  refresh_runas_helper();
  sweep_moved_aside_executables();
  auto dir = ensure_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()).context("cannot determine data directory for instance lock"));
  // Declared first so that it is released last, after everything else has been dropped.
  auto probe = system_process_probe();
  auto lock = acquire_instance_lock(*dir, *probe);
  if (!lock) return std::unexpected(std::move(lock.error()).context("failed to acquire single-instance lock"));
  sweep_stale_temporary_files(args, *dir);
  asio::io_context io;
  // After the io_context: joined before it goes, so no blocking call finishes into a dead loop.
  asio::thread_pool blocking(4);
  RunContext ctx{.args = {args.begin(), args.end()},
                 .data_dir = *dir,
                 .trigger = std::make_shared<ShutdownTrigger>(),
                 .signals = stop_signals(io.get_executor()),
                 .restart_requested = restart_requested ? restart_requested : std::make_shared<std::atomic<bool>>(false),
                 .io = io.get_executor(),
                 .blocking = &blocking,
                 .runtimes = std::nullopt};

  Result<void> result = fail("the daemon ended without a result");
  asio::co_spawn(asio::make_strand(io), start_and_serve(ctx), [&](std::exception_ptr e, Result<void> r) {
    result = e ? fail("the daemon's main task failed") : std::move(r);
    io.stop();  // tasks that never end on their own stop with the run
  });
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  threads.clear();
  ctx.runtimes.reset();
  blocking.join();
  return result;
}

}  // namespace wendro::daemon
