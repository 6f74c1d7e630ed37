/*
 * Carries out what a controlling peer asks of this node: a restart, a TLS certificate, the tunnel
 * switch or a self-update. The handlers share one path: do the work, turn its result into an
 * acknowledgement, send that through answer_driver, and, where a restart belongs to the request,
 * go on to restart_after_answer only if the work succeeded. The actions themselves are optional
 * callbacks on the bridge, and an unset one for TLS or self-update becomes a failed
 * acknowledgement.
 */
#include "daemon/cluster_bridge/control/peer_control.hpp"

#include <fmt/format.h>

#include "cluster/link/peer_transport.hpp"
#include "cluster/node/cluster_node.hpp"
#include "daemon/config/live_targets.hpp"

namespace wendro::daemon::cluster_bridge {

namespace pm = peer_message;

namespace {

constexpr std::string_view kNotAvailable = "not available on this node";

// Hands the acknowledgement to the link; a failure is logged and never stops what follows.
boost::asio::awaitable<void> answer_driver(ClusterBridge& services, const Uuid& driver, PeerMessage ack,
                                           std::string_view failed_text) {
  auto sent = co_await services.node->transport().send_critical(driver, std::move(ack));
  if (!sent)
    bridge_log().warn(failed_text, {kv("driver", driver.to_string()), kv("error", sent.error().to_string())});
}

// The pause runs on the node's clock, not on wall time directly. Without a restart callback the
// wait and the log line still happen and nothing else does. `line` is a view that must stay valid
// across the wait; the callers pass literals.
boost::asio::awaitable<void> restart_after_answer(ClusterBridge& services, std::string_view line) {
  co_await services.node->clock().wait_for(kPeerRestartDelay);
  bridge_log().info(line);
  if (services.restart_daemon) services.restart_daemon();
}

// The error and its causes, outermost first.
std::string with_causes(const Error& error) { return fmt::format("{}", fmt::join(error.chain(), ": ")); }

}  // namespace

// The bridge arrives as a shared pointer kept in the coroutine's frame, so it stays alive through
// the send and the pause that follows.
boost::asio::awaitable<void> serve_peer_restart(std::shared_ptr<ClusterBridge> services, Uuid driver) {
  // Named, not a temporary inside the co_await: GCC 12 ends such temporaries too early.
  pm::RestartNodeAck ack{true, "restarting"};
  PeerMessage answer = PeerMessage::make(std::move(ack));
  co_await answer_driver(*services, driver, std::move(answer), "failed to send RestartNodeAck to driver");
  co_await restart_after_answer(*services, "cluster bridge: restarting daemon now (peer-driven)");
}

boost::asio::awaitable<void> serve_peer_enable_tls(std::shared_ptr<ClusterBridge> services, Uuid driver,
                                                   pm::EnableTls request) {
  // Starts out as a failure, so with no provisioning callback the driver hears {false, "not
  // available on this node"} and the restart is skipped.
  Result<void> provisioned = fail(std::string(kNotAvailable));
  if (services->provision_tls) provisioned = co_await services->provision_tls(std::move(request.tailscale_name));
  // Only the outermost error text goes to the driver, unlike the self-update answer, which joins
  // the whole chain.
  pm::EnableTlsAck ack{provisioned.has_value(),
                       provisioned ? std::string("certificate provisioned, restarting") : provisioned.error().chain().front()};
  PeerMessage answer = PeerMessage::make(std::move(ack));
  co_await answer_driver(*services, driver, std::move(answer), "failed to send EnableTlsAck to driver");
  if (!provisioned) co_return;
  co_await restart_after_answer(*services, "cluster bridge: restarting daemon after TLS cert provisioning");
}

boost::asio::awaitable<void> serve_peer_tunnel_toggle(std::shared_ptr<ClusterBridge> services, Uuid driver,
                                                      pm::SetTunnelEnabled request) {
  // The switch is written even when it already has this value: the stamp moves and the restart
  // applies it.
  std::string no_reason;
  auto saved = co_await edit_config(*services, std::move(no_reason), [&](config::DaemonConfig& config) {
    // A configuration without a tunnel section gets one first, so the switch and its stamp have a
    // place to go.
    if (!config.tunnel) config.tunnel.emplace();
    config.tunnel->enabled = request.enabled;
    config.tunnel->enabled_updated_at = request.updated_at;
    return true;
  });
  // The text follows from the save: with `enabled` false, a good save answers {true, "tunnel
  // disabled, restarting"}.
  pm::SetTunnelEnabledAck ack{saved.has_value(), ""};
  if (saved)
    ack.message = request.enabled ? "tunnel enabled, restarting" : "tunnel disabled, restarting";
  else
    ack.message = "failed to save config: " + saved.error().chain().front();
  PeerMessage answer = PeerMessage::make(std::move(ack));
  co_await answer_driver(*services, driver, std::move(answer), "failed to send SetTunnelEnabledAck to driver");
  // Checked after the answer, so the driver also hears of a failed save.
  if (!saved) co_return;
  co_await restart_after_answer(*services, "cluster bridge: restarting daemon after tunnel toggle");
}

boost::asio::awaitable<void> serve_peer_self_update(std::shared_ptr<ClusterBridge> services, Uuid driver,
                                                    pm::SelfUpdateFromUrl request) {
  // Two layers of result: an empty optional means an update is already running, while an engaged
  // one holds the success text or the error. It starts as an error for a node without an update
  // callback.
  std::optional<Result<std::string>> outcome = Result<std::string>(fail(std::string(kNotAvailable)));
  if (services->self_update)
    outcome = co_await services->self_update(std::move(request.manifest_url), std::move(request.token),
                                             request.refresh_artifacts, request.defer_restart);
  if (!outcome) {
    // The running update answers the driver that started it; this driver hears now, rather
    // than waiting for an answer that never comes.
    outcome = Result<std::string>(fail(fmt::format("a self-update of {} is already in progress", services->node->node_id().to_string())));
  }
  // The optional is engaged by now, so one dereference reaches the result and the second its text.
  // An error "download failed" caused by "timed out" is sent as "download failed: timed out".
  pm::SelfUpdateFromUrlAck ack{outcome->has_value(), *outcome ? **outcome : with_causes(outcome->error())};
  // Logged before the acknowledgement is moved into the message.
  bridge_log().info("cluster bridge: replying SelfUpdateFromUrlAck",
                    {kv("driver", driver.to_string()), kv("ok", ack.ok), kv("msg", ack.message)});
  PeerMessage answer = PeerMessage::make(std::move(ack));
  co_await answer_driver(*services, driver, std::move(answer), "failed to send SelfUpdateFromUrlAck to driver");
}

}  // namespace wendro::daemon::cluster_bridge
