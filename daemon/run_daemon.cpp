/*
 * Starts the daemon, serves clients until the server ends, and gives the outcome back to the
 * caller. The setup runs in order on the calling thread, and the first step that fails returns its
 * error before any listener is bound. The resulting state is moved into one coroutine, which
 * binds, starts the drain beside the server and waits for serving to end. Its completion handler
 * stores the result and stops the io_context, which lets the worker threads finish.
 */
#include "daemon/run_daemon.hpp"

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/client_listener.hpp"
#include "daemon/config_standin.hpp"
#include "daemon/drain.hpp"
#include "daemon/instance_lock.hpp"
#include "daemon/logging.hpp"
#include "daemon/node_identity_standin.hpp"
#include "daemon/paths.hpp"
#include "daemon/server/http_server.hpp"
#include "daemon/server/router.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// Moved whole into serve_and_stop, so the coroutine's frame owns the router and the shared handles
// for as long as it serves.
struct Serving {
  asio::any_io_executor io;
  asio::ip::tcp::endpoint address;
  server::Router router;
  DrainInputs drain;
  std::string identity_hex;
};

// Binds the client listener, starts the drain task, serves, then stops.
asio::awaitable<Result<void>> serve_and_stop(Serving s) {
  static const Log log("wendro_daemon");
  auto listener = co_await bind_client_listener(s.io, s.address);
  // Returning here, before the drain is spawned, leaves no detached task behind when the address
  // cannot be bound.
  if (!listener) co_return std::unexpected(listener.error());
  // Read before the listener is moved into serve below. It shows the port really bound, which
  // differs from the configured one when that is 0.
  auto local = listener->local_endpoint();
  log.info("listening: raw-key TLS for native clients, plaintext only where allowed",
           {kv("addr", local.address().to_string() + ":" + std::to_string(local.port())),
            kv("identity", s.identity_hex), kv("browser_tls", false)});

  auto ex = co_await asio::this_coro::executor;
  // The drain runs on this coroutine's own executor, and it shares the server handle in s.drain
  // with the serve call that follows.
  asio::co_spawn(ex, drain_and_handoff(s.drain), asio::detached);
  auto served = co_await server::serve(std::move(*listener), s.router, s.drain.server);
  if (!served) co_return served;
  log.info("daemon stopped");
  co_return Result<void>{};
}

}  // namespace

Result<void> run_daemon(ArgList args, std::shared_ptr<std::atomic<bool>>) {
  static const Log log("wendro_daemon");
  auto dir = ensure_data_dir();
  if (!dir) return std::unexpected(std::move(dir.error()).context("cannot determine data directory for instance lock"));
  // Declared first so that it is released last, after everything else has been dropped.
  auto probe = system_process_probe();
  // Taken before the configuration is read, and held until this function returns, so it covers the
  // whole run.
  auto lock = acquire_instance_lock(*dir, *probe);
  if (!lock) return std::unexpected(std::move(lock.error()).context("failed to acquire single-instance lock"));
  auto trigger = std::make_shared<ShutdownTrigger>();
  asio::io_context io;
  auto signals = stop_signals(io.get_executor());

  auto config_path = daemon_config_path(args);
  if (!config_path) return std::unexpected(config_path.error());
  auto config = load_standin_config(*config_path);
  if (!config) return std::unexpected(config.error());
  auto identity = standin_identity_hex();
  if (!identity) return std::unexpected(identity.error());
  auto address = listen_address(config->bind, config->port);
  if (!address) return std::unexpected(address.error());
  log.info("starting Wendro daemon", {kv("bind", config->bind), kv("config_path", *config_path)});

  // One flag with two holders: the router and the drain inputs point to the same atomic.
  auto draining = std::make_shared<std::atomic<bool>>(false);
  auto router = server::build_client_router({.origins = server::allowed_origins({}),
                                             .identity_hex = *identity,
                                             .display_name = [name = config->display_name] { return name; },
                                             .draining = draining});
  Serving serving{.io = io.get_executor(),
                  .address = *address,
                  .router = std::move(router),
                  .drain = {.signals = signals,
                            .trigger = trigger,
                            .draining = draining,
                            .server = std::make_shared<server::ClientServerHandle>(),
                            .drain_timeout_secs = config->drain_timeout_secs},
                  .identity_hex = *identity};

  Result<void> result = fail("the daemon ended without a result");
  // The strand keeps serve_and_stop and the drain it spawns from running at the same moment,
  // although several threads run the io_context. The handler may capture locals by reference
  // because this function stays here until the threads are done.
  asio::co_spawn(asio::make_strand(io), serve_and_stop(std::move(serving)),
                 [&](std::exception_ptr e, Result<void> r) {
                   result = e ? fail("the daemon's main task failed") : std::move(r);
                   io.stop();  // tasks that never end on their own stop with the run
                 });
  // hardware_concurrency may return 0, hence the minimum of 1. With 8, seven threads are started
  // and the calling thread is the eighth.
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  // Clearing joins the workers. The handler may have written result on one of them, so it is read
  // after this.
  threads.clear();
  return result;
}

}  // namespace wendro::daemon
