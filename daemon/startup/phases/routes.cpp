// The start-up step that prepares serving: the client router with its routes, the browser TLS
// files and the client port's transports.

#include "daemon/startup/phases/steps.hpp"

#include "daemon/startup/wiring/node_update.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "util/net/address_text.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/auth/http_token.hpp"
#include "daemon/db/sessions/output_bound.hpp"
#include "daemon/server/http/tls/browser_tls.hpp"
#include "daemon/server/http/tls/client_port_acceptor.hpp"
#include "daemon/server/http/routes/metrics_route.hpp"
#include "daemon/server/http/tls/certificate_watch.hpp"
#include "daemon/server/ws/client/session.hpp"
#include "daemon/server/ws/connection_loop.hpp"
#include "daemon/server/ws/upgrade.hpp"
#include "daemon/startup/clients/connections.hpp"
#include "daemon/startup/wiring/node_admin.hpp"
#include "daemon/startup/wiring/watch_api.hpp"
#include "daemon/startup/wiring/services/notifications.hpp"
#include "daemon/startup/wiring/services/report.hpp"
#include "daemon/startup/wiring/services/plugins.hpp"
#include "daemon/startup/wiring/services/time_tracking.hpp"
#include "daemon/startup/wiring/services/usage.hpp"
#include "daemon/watch_api/pipeline.hpp"
#include "util/run_blocking.hpp"
#include "daemon/node_admin/host/stall.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;

namespace {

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
  s.state->host_stall_watch = std::make_shared<node_admin::HostStallWatch>();
  s.state->host_stall = s.state->host_stall_watch->counter();
  if (s.state->session_loop) node_admin::spawn_host_stall_monitor(s.state->session_loop, s.state->host_stall_watch);
  s.state->watch = co_await build_watch_services(*ctx.blocking, ctx.data_dir, *s.state);
  s.state->reports = build_report_store(*ctx.blocking, ctx.data_dir, *s.state);
  {
    auto main_loop = co_await asio::this_coro::executor;
    start_task_failure_reports(main_loop, *s.state);
    start_report_delivery(main_loop, *s.state);
    s.state->plugins = start_plugins(main_loop, ctx.data_dir, *s.state);
    s.state->time_tracking = start_time_tracking(main_loop, *s.state);
    s.state->usage = start_usage(main_loop, s.state);
  }
  // A client signs in at once; its requests (a session list among them) wait for the restore.
  s.client_connections = client_connection_context(s.state, [gate = s.restore]() -> asio::awaitable<void> {
    if (!gate->is_open()) co_await gate->wait();
  });
  s.client_connections->serving_held = [gate = s.restore] { return !gate->is_open(); };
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
                                            .host_load = [host] { return host->metrics->load.load(); },
                                            .trimmed_output =
                                                [] {
                                                  auto t = db::trimmed_output_totals();
                                                  return std::pair{t.rows, t.bytes};
                                                }});
  handlers.client_download = node_update::client_artifact_download_handler(*download_services(*s.state));
  handlers.notifications = notifications_http_route(s.client_connections->session->dispatch);
  if (s.state->plugins) handlers.azure_devops_plugin = plugin_api_route(*s.state);
  // The plain HTTP routes that hand out node data answer only to the admin or cluster token.
  for (auto* route : {&handlers.notifications, &handlers.metrics, &handlers.client_download})
    *route = require_http_token(s.state->auth, std::move(*route));
  for (auto* route : {&handlers.notifications, &handlers.metrics, &handlers.client_download,
                      &handlers.azure_devops_plugin, &handlers.watch_api})
    *route = after_restore(s.restore, std::move(*route));
  s.router = server::build_client_router({.origins = server::allowed_origins(settings.allowed_origins),
                                          .identity_hex = s.identity->hex(),
                                          .config = s.state->shared_config,
                                          .draining = s.draining},
                                         std::move(handlers));
  // No trip to the blocking pool when there are no files to read (the pool is busy as a node starts).
  Result<std::shared_ptr<const tls::ServerConfig>> browser_tls = std::shared_ptr<const tls::ServerConfig>();
  if (settings.tls_cert && settings.tls_key)
    browser_tls =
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
  start_tunnel(co_await asio::this_coro::executor, s);
  co_return Result<void>{};
}

}  // namespace wendro::daemon
