// The start-up steps up to the services: configuration, listen address, store and services. The
// sessions start in daemon/startup/phases/sessions.cpp, the previous run's restore in start_steps_restore.cpp.

#include "daemon/startup/phases/steps.hpp"

#include "daemon/startup/wiring/node_update.hpp"
#include "util/net/address_text.hpp"

#include <utility>

#include <boost/asio/use_awaitable.hpp>

#include "daemon/agent/config/legacy_assets.hpp"
#include "daemon/core/runtimes.hpp"
#include "daemon/db/general/audit_log.hpp"
#include "daemon/db/general/record_tables.hpp"
#include "daemon/pty_holder/daemon_side/launcher.hpp"
#include "daemon/server/http/client_listener.hpp"
#include "daemon/startup/phases/preflight.hpp"
#include "util/platform/files/private_files.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/run_blocking.hpp"
#include "util/version.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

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

namespace {

// Cleared read marks past their keeping time go before anything reads or replicates the marks.
// A failure only leaves them for the next start.
asio::awaitable<void> prune_old_read_mark_tombstones(RunContext& ctx, Startup& s, const Clock& clock) {
  auto pruned = co_await run_blocking(*ctx.blocking, [&] { return db::prune_expired_read_mark_tombstones(*s.db, clock); });
  if (!pruned) start_log().warn("failed to prune read mark tombstones", {kv("error", pruned.error().to_string())});
}

}  // namespace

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
  // Agents' tool servers, team members and renewals all run the client: a node without one
  // says so at its start, not at each of them.
  if (auto client = platform::require_cli_exe(); !client)
    start_log().error("agents start without their Wendro tools and teams cannot start until the client is installed",
                      {kv("error", client.error().to_string())});
  auto db_path = ctx.data_dir / "data.sqlite3";
  start_log().info("opening session database", {kv("db_path", db_path)});
  // A store still holding asset files of the former layout needs their converter to migrate.
  db::set_legacy_asset_converter(agent::convert_legacy_asset_rows);
  auto db = co_await run_blocking(*ctx.blocking, [&] { return db::open_database(db_path); });
  if (!db) co_return std::unexpected(std::move(db.error()));
  s.db = std::move(*db);
  co_await prune_old_read_mark_tombstones(ctx, s, Clock::real());
  co_return Result<void>{};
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
  ctx.runtimes = std::make_unique<Runtimes>(std::move(*runtimes));
  co_return Result<void>{};
}

}  // namespace wendro::daemon
