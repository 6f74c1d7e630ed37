// The start-up steps from the shared state on: background tasks, announcement, serving.

#include "daemon/startup/start_steps.hpp"

#include "daemon/startup/node_update_wiring.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/cluster_bridge/cluster_drain.hpp"
#include "daemon/cluster_bridge/node_control.hpp"
#include "daemon/startup/unified_migration_wiring.hpp"
#include "util/net/address_text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/auth/http_token.hpp"
#include "daemon/config/config_watcher.hpp"
#include "daemon/config/sandbox_registry.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/flags/flag_refresh.hpp"
#include "daemon/mdns/mdns_avahi.hpp"
#include "daemon/server/http/browser_tls.hpp"
#include "daemon/server/http/client_listener.hpp"
#include "daemon/server/http/http_server.hpp"
#include "daemon/server/http/metrics_route.hpp"
#include "daemon/server/serving_threads.hpp"
#include "daemon/server/http/tls_certificate_watch.hpp"
#include "daemon/server/ws/ws_upgrade.hpp"
#include "daemon/session/session_reaper.hpp"
#include "daemon/files/archive_requests.hpp"
#include "daemon/session_files/staging_sweep.hpp"
#include "daemon/terminal_watch/idle_detector.hpp"
#include "daemon/agent/agent_messages.hpp"
#include "daemon/startup/agent_wiring.hpp"
#include "daemon/startup/session_team_wiring.hpp"
#include "daemon/startup/background_tasks.hpp"
#include "daemon/startup/client_connections.hpp"
#include "daemon/startup/forge_wiring.hpp"
#include "daemon/startup/local_address_watch.hpp"
#include "daemon/startup/local_daemon_access.hpp"
#include "daemon/startup/node_admin_wiring.hpp"
#include "daemon/startup/scheduler_wiring.hpp"
#include "daemon/startup/task_agent_launcher.hpp"
#include "daemon/startup/watch_api_wiring.hpp"
#include "daemon/startup/report_wiring.hpp"
#include "daemon/watch_api/watch_pipeline.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

// The flags are fetched only when the update settings ask for it and name a release service.
bool flag_fetching_enabled(const config::DaemonConfig& config) {
  auto settings = config::effective_update_settings(config);
  if (!settings.fetch_flags) return false;
  return config::flags_url(settings.manifest_url.value_or("")).has_value();
}

// The linked peers of the cluster node, for "/metrics"; none standalone (the gauge reads 0).
std::function<std::size_t()> peers_connected(const std::shared_ptr<cluster::ClusterNode>& node) {
  if (!node) return {};
  return [weak = std::weak_ptr<cluster::ClusterNode>(node)] {
    auto live = weak.lock();
    return live ? live->transport().linked_peers().size() : std::size_t{0};
  };
}

// Serves `request` with `inner` once the held sessions are back.
asio::awaitable<server::Response> answer_after_restore(std::shared_ptr<RestoreGate> gate, server::Handler inner,
                                                       const server::Request& request, const server::Params& params) {
  if (!gate->is_open()) co_await gate->wait();
  co_return co_await inner(request, params);
}

// The route, answering only once the held sessions are re-attached: a client's first session
// list, a "/metrics" count or a watch reads them all. "/health" and "/identify" answer at once.
server::Handler after_restore(const std::shared_ptr<RestoreGate>& gate, server::Handler inner) {
  if (!inner) return inner;
  return [gate, inner = std::move(inner)](const server::Request& request, const server::Params& params) {
    return answer_after_restore(gate, inner, request, params);
  };
}

}  // namespace

void build_state(RunContext& ctx, Startup& s) {
  s.state = build_server_state({.input = ctx.runtimes->input->handle(),
                                .session_loop = ctx.io,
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
                                .features = s.features,
                                .credentials = s.credentials,
                                .blocking = ctx.blocking});
  s.state->agents = make_agent_services(s.state, s.settings(), s.config->config_path.parent_path());
  // Terminal agents' idle events go the way of the durable agents' own.
  if (s.terminal_watches && s.state->agents && s.state->agents->agent_idle)
    terminal_watch::relay_agent_idle_events(*s.terminal_watches, s.state->session_loop, s.state->agents->agent_idle);
  s.state->session_teams = make_session_team_services(s.state, s.settings());
  s.state->github = make_github_service(s.state, s.config->config_path, ctx.data_dir);
  s.state->gitlab = make_gitlab_service(s.state, s.config->config_path);
  s.state->azure_devops = make_azure_devops_service(s.state, s.config->config_path);
  s.state->scheduler = make_scheduler(s.state, s.settings());
  if (s.state->scheduler) s.state->scheduler->install_agent_task_launcher(make_task_agent_launcher(s.state));
  s.state->scheduled_sends = make_scheduled_sends(s.state);
}

// The configuration watcher, the flag refresh, the upkeep tasks and the staging sweep, on the main loop.
asio::awaitable<void> start_background_tasks(RunContext& ctx, Startup& s) {
  auto& pool = *ctx.blocking;
  const auto& settings = s.settings();
  // No temporary with a destructor may share a full expression with co_await: GCC 12 can
  // destroy it twice. Hence the named executor and inputs here and elsewhere.
  auto main_loop = co_await asio::this_coro::executor;
  // A standalone node has no cluster node; no node has peer exemptions for a reload to change
  // yet. The sandboxes follow the configuration from here on.
  if (s.state->shared_config) config::process_sandboxes()->set_sandboxes(s.state->shared_config->snapshot()->sandboxes);
  std::shared_ptr<config::ClusterNodeControl> cluster_control;
  if (s.cluster_node) cluster_control = std::make_shared<cluster_bridge::NodeReloadControl>(s.cluster_node);
  config::start_config_watcher(main_loop, pool.get_executor(), s.config->config_path,
                               {.config = s.state->shared_config,
                                .cluster_node = cluster_control,
                                .auth_limiter = nullptr,
                                .plaintext_networks = s.state->plaintext_networks,
                                .sandboxes = config::process_sandboxes(),
                                .features = s.features});
  if (flag_fetching_enabled(settings))
    config::start_flag_refresh(main_loop, pool.get_executor(), s.features, s.state->shared_config, ctx.data_dir);
  start_upkeep_tasks(main_loop, {.pool = &pool,
                                 .db = s.db,
                                 .output_keep_rows = settings.output_keep_rows,
                                 .output_max_age_days = settings.output_max_age_days,
                                 .auth_limiter = s.state->auth_limiter,
                                 .periods = {}});
  session_files::spawn_upload_sweep(main_loop, {.pool = &pool, .data_dir = ctx.data_dir});
  {
    auto archives = std::make_shared<files::FilesServices>();
    archives->blocking = &pool;
    archives->data_dir = [dir = ctx.data_dir]() -> Result<std::filesystem::path> { return dir; };
    files::spawn_archive_sweep(main_loop, std::move(archives));
  }
  start_auto_update_tasks(main_loop, *s.state);
  if (s.state->github) s.state->github->spawn_github_poller(main_loop);
  if (s.state->gitlab) s.state->gitlab->spawn_gitlab_poller(main_loop);
  if (s.state->azure_devops) s.state->azure_devops->spawn_azure_devops_poller(main_loop);
  spawn_logged(main_loop, "local address watch",
               local_address_watch_task(pool, s.state->shared_config, s.services->local_addresses));
  if (s.db) {
    agent::spawn_unified_migration(make_unified_migration_services(s.state, s.settings()), main_loop);
  }
  // What starts agents, tasks or sessions, or delivers to them, begins once the held sessions
  // are back (the daemon answers "/health" before): none of it may find a session missing that
  // is about to return, or start one beside the clean-up of the previous run. A stop that comes
  // first starts none of it.
  auto this_node = s.settings().cluster ? s.settings().cluster->node_id : std::nullopt;
  spawn_logged(main_loop, "start after the restore",
               [state = s.state, gate = s.restore, draining = s.draining, had = std::move(s.agents_with_session),
                conversations = std::move(s.conversation_ids), this_node, &pool,
                main_loop]() mutable -> asio::awaitable<void> {
                 co_await gate->wait();
                 if (draining && draining->load()) co_return;
                 if (state->agents) {
                   spawn_logged(main_loop, "agent restart continuations",
                                [agents = state->agents, had = std::move(had), this_node]() -> asio::awaitable<void> {
                                  co_await continue_agent_turns(agents, had, this_node);
                                });
                   spawn_logged(state->agents->loop, "waiting agent messages", [agents = state->agents]() -> asio::awaitable<void> {
                     co_await agent::waiting_agent_message_loop(agents);
                   });
                 }
                 if (state->scheduler)
                   spawn_logged(main_loop, "task scheduler start", [scheduler = state->scheduler, &pool]() -> asio::awaitable<void> {
                     co_await start_scheduler(scheduler, pool);
                   });
                 if (state->scheduler) start_agent_task_watcher(main_loop, state);
                 start_task_failover(state);
                 if (state->session_teams) {
                   spawn_logged(main_loop, "team member revival",
                                [teams = state->session_teams, ghosts = gate->run().ghosts,
                                 conversations = std::move(conversations)]() -> asio::awaitable<void> {
                                  co_await revive_team_members(teams, ghosts, conversations);
                                });
                 }
                 start_scheduled_send_loop(main_loop, state->scheduled_sends);
               });
  spawn_logged(main_loop, "session reaper", [sessions = s.sessions, &pool]() -> asio::awaitable<void> {
    co_await session::run_session_reaper(*sessions, pool);
  });
}

// Announces the address and port the client listener bound. D-Bus calls block.
asio::awaitable<void> announce(RunContext& ctx, Startup& s) {
  const std::string listened = s.address.address().to_string();
  const auto node_id = cluster_node_id(s.settings());
  s.announcement = co_await run_blocking(*ctx.blocking, [&] {
    return mdns::register_mdns({.bind = listened, .port = s.address.port(), .cluster_node_id = node_id},
                               mdns::create_avahi_responder);
  });
}

namespace {

// Plaintext from loopback is always allowed; every other network an operator allowed is named
// once at start, since credentials from there travel in the clear.
void warn_plaintext_networks(const config::DaemonConfig& settings) {
  for (const auto& network : config::parsed_plaintext_networks(settings.transport)) {
    if (network.address.is_loopback()) continue;
    start_log().warn("plaintext client connections allowed from a non-loopback network; credentials from it are not encrypted",
                     {kv("network", network.address.to_string() + "/" + std::to_string(network.prefix))});
  }
}

}  // namespace

// The router, the browser TLS files (unusable ones stop the start) and the client port's
// transports.
asio::awaitable<Result<void>> prepare_serving(RunContext& ctx, Startup& s) {
  const auto& settings = s.settings();
  // First: the connections' requests read its samples.
  auto host = start_host_metrics(*s.state);
  s.state->host_metrics = host->metrics;
  s.state->host_stall = std::make_shared<node_admin::HostStallCounter>(0);
  if (s.state->session_loop) node_admin::spawn_host_stall_monitor(s.state->session_loop, s.state->host_stall);
  s.state->watch = co_await build_watch_services(*ctx.blocking, ctx.data_dir, *s.state);
  s.state->reports = build_report_store(*ctx.blocking, ctx.data_dir, *s.state);
  {
    auto main_loop = co_await asio::this_coro::executor;
    start_task_failure_reports(main_loop, *s.state);
  }
  s.client_connections = client_connection_context(s.state);
  server::RouteHandlers handlers;
  handlers.watch_api = watch_api::watch_api_route(s.state->watch);
  handlers.ws = server::websocket_upgrade_route({.draining = s.draining,
                                                 .pre_auth = s.state->pre_auth,
                                                 .context = s.client_connections});
  std::weak_ptr<SessionManager> sessions = s.sessions;
  handlers.metrics = server::metrics_route({.started = s.started,
                                            .live_sessions =
                                                [sessions] {
                                                  auto live = sessions.lock();
                                                  return live ? live->session_count() : std::size_t{0};
                                                },
                                            .peers_connected = peers_connected(s.cluster_node),
                                            .draining = s.draining,
                                            .host_sample = [host] { return host->metrics->newest(); },
                                            .host_load = [host] { return host->metrics->load.load(); }});
  handlers.client_download = node_update::client_artifact_download_handler(*download_services(*s.state));
  // The plain HTTP routes that hand out node data answer only to the admin or cluster token.
  for (auto* route : {&handlers.notifications, &handlers.metrics, &handlers.client_download})
    *route = require_http_token(s.state->auth, std::move(*route));
  for (auto* route : {&handlers.ws, &handlers.notifications, &handlers.metrics, &handlers.client_download,
                      &handlers.azure_devops_plugin, &handlers.watch_api})
    *route = after_restore(s.restore, std::move(*route));
  s.router = server::build_client_router({.origins = server::allowed_origins(settings.allowed_origins),
                                          .identity_hex = s.identity->hex(),
                                          .config = s.state->shared_config,
                                          .draining = s.draining},
                                         std::move(handlers));
  auto browser_tls =
      co_await run_blocking(*ctx.blocking, [&] { return load_browser_tls(settings.tls_cert, settings.tls_key); });
  if (!browser_tls) co_return std::unexpected(std::move(browser_tls.error()));
  s.browser_tls = *browser_tls != nullptr;
  std::shared_ptr<server::TlsConfigHolder> certificate;
  if (s.browser_tls) {
    certificate = std::make_shared<server::TlsConfigHolder>(*browser_tls);
    // A certificate replaced on disk is served within the hour; the task ends with the main loop.
    auto main_loop = co_await asio::this_coro::executor;
    server::spawn_tls_certificate_watch(main_loop, *settings.tls_cert, *settings.tls_key, certificate, *ctx.blocking);
  }
  s.client_port = std::make_shared<const server::ClientPortAcceptor>(
      server::ClientPortAcceptor{.raw_key = s.identity->client_port,
                                 .certificate = std::move(certificate),
                                 .plaintext_networks = s.state->plaintext_networks,
                                 .in_session = false});
  warn_plaintext_networks(settings);
  co_return Result<void>{};
}

namespace {

// A client of this account finds the daemon through the access file; failing to write it
// only costs that convenience.
asio::awaitable<void> write_local_access(RunContext& ctx, Startup& s, const std::string& identity_hex) {
  if (s.state->token.empty()) co_return;  // nothing a client could authenticate with
  auto access = local_daemon_access(s.address, s.state->token, identity_hex);
  auto written = co_await run_blocking(*ctx.blocking, [&]() -> Result<void> {
    auto path = local_daemon_access_path();
    if (!path) return std::unexpected(std::move(path.error()));
    return write_local_daemon_access(*path, access);
  });
  if (!written)
    start_log().warn("could not write the local daemon access file", {kv("error", written.error().to_string())});
}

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
  // so do the accept loops, one on each: an accept completes on a serving thread, with no
  // hand-off to the main loop's threads, which keeps a flood of connections from queueing new
  // ones long behind it. The serving itself is awaited here, on the main loop, which outlives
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
  auto listener = co_await bind_client_listener(accept_ex, s.address, {.stop = &drain.server->graceful});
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
  // Hashing the executable keeps a core busy for longer than the whole start: it begins as the
  // port is served, at the lowest priority, so that it competes neither with the start nor
  // with the peers' links (a cluster's nodes started together) for the machine.
  s.program_facts = learn_program_facts_in_background(s.services->programs);

  if (s.in_session.listener) {
    // The same routes for the sessions' own clients: plaintext, every peer on this machine. It
    // stops with the client port (one handle).
    auto in_session_port = std::make_shared<const server::ClientPortAcceptor>(
        server::ClientPortAcceptor{.raw_key = nullptr, .certificate = nullptr, .plaintext_networks = nullptr,
                                   .in_session = true});
    start_log().info("in-session loopback listener serving",
                     {kv("addr", net::endpoint_text(*s.in_session.address))});
    asio::co_spawn(ex,
                   server::serve(std::move(*s.in_session.listener), *s.router, drain.server, {}, serving,
                                 std::move(in_session_port)),
                   [](std::exception_ptr, Result<void> r) {
                     if (!r) start_log().warn("in-session loopback listener stopped", {kv("error", r.error().to_string())});
                   });
  }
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
  // The links close now, so that the peers hear of the stop at once.
  if (s.cluster_node) s.cluster_node->stop();
  if (s.state && s.state->scheduled_sends) s.state->scheduled_sends->scheduled_send_wakeup.stop();
  if (!served) co_return served;
  start_log().info("daemon stopped");
  co_return Result<void>{};
}

}  // namespace wendro::daemon
