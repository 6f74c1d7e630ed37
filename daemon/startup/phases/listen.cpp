// The last start-up steps: the client listener bound and announced, the access file written,
// the port served until the stop, then the stop's own order.

#include "daemon/startup/phases/steps.hpp"

#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/cluster_drain.hpp"
#include "util/net/address_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/knowledge/requests/maintenance_loop.hpp"
#include "daemon/startup/endpoints/local_daemon_access.hpp"
#include "daemon/server/http/tls/client_port_acceptor.hpp"
#include "daemon/server/http/client_listener.hpp"
#include "daemon/server/http/server.hpp"
#include "daemon/server/serving_threads.hpp"
#include "daemon/server/ws/connection_loop.hpp"
#include "daemon/scheduler/scheduled_send/services.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/factory/engine/engine.hpp"
#include "daemon/factory/engine/tasks.hpp"
#include "daemon/tunnel/dialer.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// Long past a start and the links of the nodes started with it (about 2 s for 20 nodes on 4
// cores); the status shows no hash until it is learnt.
constexpr std::chrono::seconds kProgramFactsDelay{10};
// How long the stop waits for the tunnel client streams this node dialed to end.
constexpr std::chrono::seconds kDialedStreamsLimit{5};
// How long the stop waits for the factory's tasks (a run step's git call is bounded on its own).
constexpr std::chrono::seconds kFactoryStopWait{20};

}  // namespace

// Binds the client listener, starts the drain task, serves, then stops.
asio::awaitable<Result<void>> serve_and_stop(RunContext& ctx, Startup& s, PhaseTimer& phases) {
  const std::string hex = s.identity->hex();
  DrainInputs drain{.signals = ctx.signals,
                    .trigger = ctx.trigger,
                    .draining = s.draining,
                    .server = std::make_shared<server::ClientServerHandle>(),
                    .drain_timeout_secs = s.settings().drain_timeout_secs};
  if (s.cluster_node)
    drain.cluster_drain = [node = s.cluster_node](std::chrono::seconds limit) {
      return cluster_bridge::drain_cluster(node, limit);
    };
  // The client connections run on serving threads of their own (see serving_threads.hpp), and
  // the accept loop on one of those threads at a time: no accept waits on the main loop's
  // threads, which keeps a flood of connections from queueing new ones long behind it. The serving itself is awaited here, on the main loop, which outlives
  // the threads: their last owner must not be a task on one of their own loops.
  auto serving = std::make_shared<server::ServingThreads>(server::ServingThreads::default_count());
  const asio::any_io_executor accept_ex = serving->next();
  auto ex = co_await asio::this_coro::executor;
  // The drain listens for the stop signals before the bind, so that a stop ends the wait for a
  // busy port at once; a stop that comes before serving begins finds the server stopped. Once
  // the drain asks the server to stop, the client connections end with their clean-up.
  auto live = s.client_connections ? s.client_connections->session->live : nullptr;
  spawn_logged(ex, "drain and handoff", [drain, live]() -> asio::awaitable<void> {
    DrainInputs inputs = drain;
    co_await drain_and_handoff(std::move(inputs));
    if (live) live->end_all();
  });
  BindRetry retry{.stop = &drain.server->graceful};
  auto listener = co_await bind_client_listener(accept_ex, s.address, retry);
  if (!listener && drain.server->graceful.fired()) {
    start_log().info("daemon stopped before it served", {kv("reason", listener.error().to_string())});
    co_return Result<void>{};
  }
  if (!listener) co_return std::unexpected(listener.error());
  phases.done("bind_client_listener");
  auto local = listener->local_endpoint();
  s.address = local;
  start_log().info("listening: raw-key TLS for native clients, plaintext only where allowed",
                   {kv("addr", net::endpoint_text(local)), kv("identity", hex),
                    kv("browser_tls", s.browser_tls)});
  co_await announce(ctx, s);
  phases.done("announce");
  co_await write_local_access(ctx, s, hex);
  // Another agent account's tools get a credential of that account, never the admin token.
  s.state->tool_access = [address = s.address, credentials = s.credentials, hex](const std::string& account)
      -> std::optional<agent_config_files::LocalDaemonAccess> {
    if (!credentials) return std::nullopt;
    return local_daemon_access(address, credentials->issue_account_credential(account), hex);
  };
  // Each set-up pass names the accounts it prepared: a credential of an account no longer set
  // up stops being accepted, every prepared account's stays.
  s.state->keep_tool_access = [credentials = s.credentials](const std::set<std::string>& accounts) {
    if (credentials) credentials->retain_issued_accounts(accounts);
  };
  knowledge::knowledge_wake().notify();
  // Hashing the executable keeps a core busy for longer than the whole start: it begins well
  // after the port is served, at the lowest priority, so that it competes neither with the
  // start nor with the peers' links (a cluster's nodes started together) for the machine.
  s.program_facts = learn_program_facts_in_background(s.services->programs, kProgramFactsDelay);

  serve_in_session_listener(ex, s, drain.server, serving);
  auto serving_task = server::serve(std::move(*listener), *s.router, drain.server, {}, serving, s.client_port);
  // Begun as the accept loops start on their own threads: "/health" answers from here on, every
  // other route waits for the re-attaches, which would otherwise hold up the rest of the start
  // on the main loop's threads.
  begin_reattach(s);
  auto served = co_await std::move(serving_task);
  // Re-attaches still running finish first (each is bounded): the stop leaves every held
  // session either re-attached or ended, never half restored.
  co_await s.restore->wait();
  if (s.state && s.state->scheduler) s.state->scheduler->stop();
  if (s.state && s.state->factory) {
    s.state->factory->stop();
    // The factory's tasks run on the blocking pool, which is joined only after the main loop has
    // ended: they end first, while what they may still wait on (a request's lock, an agent
    // request, a clean-up) can finish. One that outlasts the bound is named in the log.
    auto& clock = Clock::real();
    auto& tasks = factory::factory_tasks(*s.state->factory);
    const auto deadline = clock.now_steady() + kFactoryStopWait;
    const bool idle = co_await tasks.wait_idle(clock, deadline);
    if (!idle)
      start_log().warn("factory tasks still running at the stop", {kv("tasks", tasks.running())});
  }
  // The links close now, so that the peers hear of the stop at once.
  if (s.cluster_node) s.cluster_node->stop();
  if (s.state && s.state->scheduled_sends) s.state->scheduled_sends->scheduled_send_wakeup.stop();
  // The client streams this node dialed through the tunnel (a factory share's link) end with the
  // factory: they are let go while the loop still runs their endpoint.
  const std::chrono::milliseconds streams_limit = kDialedStreamsLimit;
  co_await tunnel::dialed_client_streams_ended(streams_limit);
  if (!served) co_return served;
  start_log().info("daemon stopped");
  co_return Result<void>{};
}

}  // namespace wendro::daemon
