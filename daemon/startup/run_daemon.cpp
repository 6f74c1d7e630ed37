#include "daemon/startup/run_daemon.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/startup/background_tasks.hpp"
#include "daemon/server/browser_tls.hpp"
#include "daemon/server/client_listener.hpp"
#include "daemon/config/config_watcher.hpp"
#include "daemon/flags/flag_refresh.hpp"
#include "daemon/flags/signed_flags.hpp"
#include "daemon/session/default_session_user.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/db/engine/blocking.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/core/instance_lock.hpp"
#include "daemon/startup/local_addrs.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/mdns/mdns_avahi.hpp"
#include "daemon/core/node_identity.hpp"
#include "daemon/core/paths.hpp"
#include "daemon/startup/preflight.hpp"
#include "daemon/core/runtimes.hpp"
#include "daemon/server/http_server.hpp"
#include "daemon/server/router.hpp"
#include "daemon/pty_holder/launcher.hpp"
#include "daemon/session/session_manager.hpp"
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


struct Serving {
  asio::any_io_executor io;
  asio::ip::tcp::endpoint address;
  server::Router router;
  DrainInputs drain;
  std::string identity_hex;
};

// Binds the client listener, starts the drain task, serves, then stops. `s` lives in the
// caller's frame for the whole run.
asio::awaitable<Result<void>> serve_and_stop(Serving& s) {
  static const Log log("wendro_daemon");
  auto listener = co_await bind_client_listener(s.io, s.address);
  if (!listener) co_return std::unexpected(listener.error());
  auto local = listener->local_endpoint();
  log.info("listening: raw-key TLS for native clients, plaintext only where allowed",
           {kv("addr", local.address().to_string() + ":" + std::to_string(local.port())),
            kv("identity", s.identity_hex), kv("browser_tls", false)});

  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, drain_and_handoff(s.drain), asio::detached);
  auto served = co_await server::serve(std::move(*listener), s.router, s.drain.server);
  if (!served) co_return served;
  log.info("daemon stopped");
  co_return Result<void>{};
}

// The flags are fetched only when the update settings ask for it and name a release service.
bool flag_fetching_enabled(const config::DaemonConfig& config) {
  auto settings = config::effective_update_settings(config);
  if (!settings.fetch_flags) return false;
  return config::flags_url(settings.manifest_url.value_or("")).has_value();
}

// The cluster section's node id, when there is one.
std::optional<Uuid> local_node_id(const StartupConfig& config) {
  if (!config.loaded.cluster) return std::nullopt;
  return config.loaded.cluster->node_id;
}

// The start-up phases after the instance lock, then serving.
asio::awaitable<Result<void>> start_and_serve(RunContext& ctx) {
  static const Log log("wendro_daemon");
  auto& pool = *ctx.blocking;

  // Configuration and identity.
  // Blocking calls capture by reference only (a lambda that owns nothing is safe to build
  // inside a co_await expression).
  // A load that breaks down (rather than reporting a failure) must not take the pool thread down.
  auto loaded = co_await db::run_blocking(pool, [&]() -> Result<StartupConfig> {
    try {
      return load_startup_config(ctx.args);
    } catch (const std::exception& e) {
      return std::unexpected(Error(e.what()).context("config load task failed"));
    }
  });
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  auto config = std::make_shared<const StartupConfig>(std::move(*loaded));
  auto identity = co_await db::run_blocking(pool, [&] { return load_node_identity(ctx.data_dir); });
  if (!identity) co_return std::unexpected(std::move(identity.error()));
  set_managed_by_app(config->managed_by_app);
  if (!config->token) co_return fail("auth token missing after config load - check config file");
  auto address = listen_address(config->bind, config->port);
  if (!address) co_return std::unexpected(std::move(address.error()));
  // The client port has no raw-key TLS yet, so it serves plaintext on loopback only: a wider
  // bind would offer the token handshake in the clear to the network.
  if (!address->address().is_loopback()) {
    log.warn("raw-key TLS is not available on the client port yet; listening on loopback only",
             {kv("bind", config->bind)});
    *address = asio::ip::tcp::endpoint(address->address().is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                                        : asio::ip::address(asio::ip::address_v4::loopback()),
                             address->port());
  }
  log.info("starting Wendro daemon", {kv("bind", address->address().to_string() + ":" + std::to_string(address->port())),
                                      kv("config_path", config->config_path)});
  // A hash of the token, never its characters: the log is readable by more than the token is.
  log.info("auth token fingerprint (SHA-256): " + token_fingerprint(*config->token));
  log_release_keys();

  // Co-located client and database.
  if (config->managed_by_app)
    log.info("node run by the desktop app: its binary and CLI update with the app");
  else
    log.warn("could not install the co-located Wendro CLI; the daemon keeps starting and the download fallback retries",
             {kv("error", "installing the co-located client is not supported on this platform yet"),
              kv("daemon_version", kVersion)});
  auto dir = ensure_data_dir();
  if (!dir) co_return std::unexpected(std::move(dir.error()));
  // Terminal holders serve their sockets from an owner-only folder of their own.
  if (auto holders = platform::ensure_private_dir(pty_holder::holders_dir(*dir)); !holders)
    co_return std::unexpected(std::move(holders.error()));
  auto db_path = *dir / "data.sqlite3";
  log.info("opening session database", {kv("db_path", db_path)});
  auto db = co_await db::run_blocking(pool, [&] { return db::open_database(db_path); });
  if (!db) co_return std::unexpected(std::move(db.error()));

  // Local addresses.
  auto addresses = co_await db::run_blocking(
      pool, [&] { return detect_local_addresses(system_address_sources(), config->include_dns_name); });

  // Feature flags, then the session manager, empty.
  auto features = co_await db::run_blocking(
      pool, [&] { return config::load_feature_flags(config->loaded, *dir, config::pinned_flags_verifier()); });
  auto issuer = std::make_shared<SessionCredentialIssuer>(*config->token, session_node_name(config->cluster_node_id));
  auto sessions = std::make_shared<SessionManager>(issuer, Broadcast<json::Value>("session_events", 64));

  // The previous run, then the projects and teams.
  auto reattach = no_reattach();
  auto local_node = local_node_id(*config);
  auto previous = co_await restore_previous_run(pool, **db, *sessions, reattach, local_node);
  auto projects = co_await restore_projects(pool, **db);
  auto teams = co_await restore_teams(pool, **db, *sessions);
  auto default_user = co_await db::run_blocking(pool, [&] {
    return settle_default_session_user(config->loaded.default_session_user, projects, config->cluster_node_id,
                                       system_account_check());
  });

  // Services, broadcast channels and runtimes.
  const auto config_dir = config->config_path.parent_path();
  // The audit log opens before the cluster preferences are read, so its line comes first.
  audit::AuditLog audit_log;
  if (config->audit_log_path)
    audit_log = co_await db::run_blocking(pool, [&] { return audit::open_audit_log(*config->audit_log_path); });
  auto services = co_await db::run_blocking(pool, [&] { return create_daemon_services(addresses, config_dir); });
  services.broadcasts->session_events = sessions->events();
  services.audit_log = std::move(audit_log);
  auto runtimes = create_runtimes();
  if (!runtimes) co_return std::unexpected(std::move(runtimes.error()));
  ctx.runtimes = std::move(*runtimes);

  // Every start is standalone until a cluster node can be built.
  if (is_cluster_start(*config)) log.warn("cluster start requested; this build starts standalone");

  auto draining = std::make_shared<std::atomic<bool>>(false);
  auto state = build_server_state({.input = ctx.runtimes->input->handle(),
                                   .config = config,
                                   .identity = *identity,
                                   .db = *db,
                                   .sessions = sessions,
                                   .services = &services,
                                   .projects = std::move(projects),
                                   .teams = std::move(teams),
                                   .default_session_user = std::move(default_user),
                                   .draining = draining,
                                   .restart_requested = ctx.restart_requested,
                                   .shutdown_trigger = ctx.trigger,
                                   .features = features});

  // No temporary with a destructor may share a full expression with co_await: GCC 12 can
  // destroy it twice. Hence the named executor and inputs here and elsewhere.
  auto main_loop = co_await asio::this_coro::executor;
  // A standalone node has no cluster node, peer exemptions or sandboxes for a reload to change.
  config::start_config_watcher(main_loop, pool.get_executor(), config->config_path,
                               {.config = state->shared_config,
                                .cluster_node = nullptr,
                                .auth_limiter = nullptr,
                                .plaintext_networks = state->plaintext_networks,
                                .sandboxes = nullptr,
                                .features = features});
  if (flag_fetching_enabled(config->loaded))
    config::start_flag_refresh(main_loop, pool.get_executor(), features, state->shared_config, *dir);
  start_upkeep_tasks(main_loop,
                     {.pool = &pool,
                      .db = *db,
                      .output_keep_rows = config->output_keep_rows,
                      .output_max_age_days = config->output_max_age_days,
                      .auth_limiter = state->auth_limiter,
                      .periods = {}});

  // Announces the address the listener really binds, so that nothing is announced while the
  // client port stays narrowed to loopback. Kept until the run ends; D-Bus calls block.
  const std::string listened = address->address().to_string();
  auto mdns_handle = co_await db::run_blocking(pool, [&] {
    return mdns::register_mdns({.bind = listened, .port = address->port(), .cluster_node_id = config->cluster_node_id},
                               mdns::create_avahi_responder);
  });

  auto hex = (*identity)->hex();
  // "/identify" reads the name from the shared configuration, so a reload shows at once.
  auto display_name = [shared = state->shared_config]() -> std::optional<std::string> {
    std::lock_guard lock(shared->mutex());
    return shared->locked_value().display_name;
  };
  auto router = server::build_client_router({.origins = server::allowed_origins(config->loaded.allowed_origins),
                                             .identity_hex = hex,
                                             .display_name = std::move(display_name),
                                             .draining = draining});
  // Browser TLS material: unusable files stop the start even while the port serves no TLS.
  auto browser_tls = co_await db::run_blocking(
      pool, [&] { return load_browser_tls(config->loaded.tls_cert, config->loaded.tls_key); });
  if (!browser_tls) co_return std::unexpected(std::move(browser_tls.error()));
  if (*browser_tls)
    log.warn("browser TLS is not served on the client port yet; the tls_cert and tls_key files were only checked");

  Serving serving{.io = ctx.io,
                  .address = *address,
                  .router = std::move(router),
                  .drain = {.signals = ctx.signals,
                            .trigger = ctx.trigger,
                            .draining = draining,
                            .server = std::make_shared<server::ClientServerHandle>(),
                            .drain_timeout_secs = config->drain_timeout_secs},
                  .identity_hex = hex};
  co_return co_await serve_and_stop(serving);
}

}  // namespace

Result<void> run_daemon(ArgList args, std::shared_ptr<std::atomic<bool>> restart_requested) {
  raise_process_priority();
  refresh_runas_helper();
  sweep_moved_aside_executables();
  auto dir = ensure_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()).context("cannot determine data directory for instance lock"));
  // Declared first so that it is released last, after everything else has been dropped.
  auto probe = system_process_probe();
  auto lock = acquire_instance_lock(*dir, *probe);
  if (!lock) return std::unexpected(std::move(lock.error()).context("failed to acquire single-instance lock"));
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
