/*
 * Does the work that comes before a daemon restart and builds the acknowledgement the requester
 * gets. The three requests meet in schedule_restart, which starts a timer coroutine on the restart
 * executor and returns without waiting for it. Certificate provisioning finds the client program,
 * builds its arguments, runs it and turns the outcome into a Result; a restart is scheduled only
 * if that succeeded. The tunnel switch likewise saves the configuration first, and a failed save
 * ends the request with no restart. The file keeps no state of its own: programs, paths, executors
 * and the restart function come from NodeAdminServices.
 */
#include "daemon/node_admin/relayed_restart.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/spawn_logged.hpp"
#include "daemon/node_admin/config_edit.hpp"
#include "daemon/node_admin/log.hpp"
#include "protocol/server_message/node/admin.hpp"
#include "util/clock.hpp"
#include "util/platform/programs/helper_program.hpp"
#include "util/platform/programs/lookup.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::daemon::node_admin {

namespace asio = boost::asio;

namespace {

// The parameters are taken by value because this coroutine runs on after schedule_restart has
// returned, so its frame must own the function and the text.
asio::awaitable<void> restart_after(std::function<void()> restart, std::chrono::milliseconds delay, std::string reason) {
  Timer timer(co_await asio::this_coro::executor, delay);
  co_await timer.async_wait(asio::use_awaitable);
  // Logged before the call, since restart() ends this run and a later line might not be written.
  node_admin_log().info(reason);
  restart();
}

ServerMessage tls_ack(std::string node_id, bool ok, std::string message) {
  return ServerMessage::make(
      server_message::TlsSetupAck{.node_id = std::move(node_id), .ok = ok, .message = std::move(message)});
}

// A program may print bytes that are not valid UTF-8, so they are converted before they go into a
// message; trimming also drops the final newline.
std::string decoded(std::string_view bytes) { return std::string(text::trim_space(text::lossy_utf8(bytes))); }

// The client beside this program or in the install folders, else "wendro" on the trusted
// search path: a root daemon never runs what a caller's PATH points at.
std::optional<std::filesystem::path> cert_program(const NodeAdminServices& services) {
  // A program set in the services wins, and then neither lookup runs.
  if (services.cli_program) return services.cli_program;
  if (auto own = platform::find_cli_exe()) return own;
  return platform::find_trusted_program("wendro");
}

}  // namespace

void schedule_restart(const NodeAdminServices& services, std::chrono::milliseconds delay, std::string_view reason) {
  // Both parts are needed: the function to call and the executor that carries the timer. With
  // either missing, the request is only logged.
  if (!services.restart_daemon || !services.restart_executor) {
    node_admin_log().warn("restart asked for, but this daemon cannot restart itself", {log::kv("reason", reason)});
    return;
  }
  // `reason` is a view, so it is copied into a string here; the text behind it need not outlive
  // this call, while the task does.
  spawn_logged(services.restart_executor, "delayed restart",
               restart_after(services.restart_daemon, delay, std::string(reason)));
}

std::vector<ServerMessage> schedule_relayed_restart(const NodeAdminServices& services, std::string target_node_id) {
  schedule_restart(services, kRestartDelay, "relay_daemon_restart: restarting this daemon now");
  return {ServerMessage::make(
      server_message::DaemonRestartAck{.node_id = std::move(target_node_id), .ok = true, .message = "restarting"})};
}

// Each option and its value are separate arguments, and an absent one is left out together with
// its flag. A path of /c.toml and the name n1 give: cert, --config, /c.toml, --name, n1; an empty
// path and no name give just: cert.
std::vector<std::string> cert_arguments(const std::filesystem::path& config_path,
                                        const std::optional<std::string>& tailscale_name) {
  std::vector<std::string> args{"cert"};
  if (!config_path.empty()) {
    args.emplace_back("--config");
    args.push_back(config_path.string());
  }
  if (tailscale_name) {
    args.emplace_back("--name");
    args.push_back(*tailscale_name);
  }
  return args;
}

std::string cert_failure_text(const platform::RunOutput& run) {
  // A process ended by a signal has no exit code of its own, so it reads "None". Exit code 1 with
  // "no key" on the error stream gives "wendro cert failed (exit Some(1)): no key".
  const std::string code = run.status.signal == 0 ? fmt::format("Some({})", run.status.code) : std::string("None");
  std::string text = fmt::format("wendro cert failed (exit {}): {}", code, decoded(run.err));
  // Standard output follows on a new line only if something is left after trimming.
  if (const auto out = decoded(run.out); !out.empty()) text += "\n" + out;
  return text;
}

asio::awaitable<Result<void>> provision_tls_certificate(const NodeAdminServices& services,
                                                        std::optional<std::string> tailscale_name) {
  const auto program = cert_program(services);
  if (!program) co_return fail("failed to launch 'wendro': the command-line client was not found");
  platform::HelperRun run{.program = *program, .args = cert_arguments(services.config_path, tailscale_name)};
  run.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kCertTimeout);
  platform::HelperResult result;
  // The lambda borrows `run`, which stays alive in this suspended frame until the pool has
  // finished. Without a pool the command runs right here and holds the calling thread until it
  // ends or times out.
  if (services.blocking)
    result = co_await run_blocking(*services.blocking, [&] { return platform::run_helper(run); });
  else
    result = platform::run_helper(run);

  // Failure to start and timeout are handled before the exit status is looked at, so
  // cert_failure_text only describes a command that ran to its end.
  if (result.failure == platform::HelperFailure::not_started)
    co_return fail(fmt::format("failed to launch '{}': {}", program->string(), result.start_error.message()));
  if (result.failure == platform::HelperFailure::timed_out)
    co_return fail(fmt::format("wendro cert did not finish within {} s", kCertTimeout.count()));
  if (!result.output.status.success()) co_return fail(cert_failure_text(result.output));
  co_return Result<void>{};
}

asio::awaitable<std::vector<ServerMessage>> provision_tls_and_restart(const NodeAdminServices& services,
                                                                     std::string target_node_id,
                                                                     std::optional<std::string> tailscale_name) {
  auto provisioned = co_await provision_tls_certificate(services, std::move(tailscale_name));
  // Only the first text of the error chain goes to the requester, and returning here keeps the
  // daemon running when no certificate was made.
  if (!provisioned) co_return std::vector{tls_ack(std::move(target_node_id), false, provisioned.error().chain().front())};
  schedule_restart(services, kRestartDelay, "relay_enable_tls: restarting this daemon after TLS cert provisioning");
  co_return std::vector{tls_ack(std::move(target_node_id), true, "certificate provisioned, restarting")};
}

void schedule_tunnel_restart(const NodeAdminServices& services) {
  schedule_restart(services, kTunnelRestartDelay, "relay_tunnel_enable: restarting this daemon after tunnel toggle");
}

std::vector<ServerMessage> relay_tunnel_enable(const NodeAdminServices& services, bool enabled, std::int64_t now_ms) {
  const std::string_view label = enabled ? "enabled" : "disabled";
  auto edit = edit_config(
      services,
      [&](config::DaemonConfig& c) {
        // A configuration without a tunnel section gets a default one first; an existing section
        // keeps its other fields.
        if (!c.tunnel) c.tunnel = config::TunnelSection{};
        c.tunnel->enabled = enabled;
        c.tunnel->enabled_updated_at = now_ms;
      },
      history::daemon_change_origin());
  // A failed save returns before the audit entry and the restart, so neither happens for a switch
  // that was not stored.
  if (!edit.saved)
    return {ServerMessage::make(server_message::TunnelSetupAck{
        .ok = false, .message = "failed to save config: " + edit.saved.error().chain().front()})};
  audit::write_audit_entry(services.audit_log, "cluster_config_updated", std::nullopt, std::nullopt);
  schedule_tunnel_restart(services);
  return {ServerMessage::make(server_message::TunnelSetupAck{
      .ok = true, .message = fmt::format("Wendro Tunnel {} on this node, restarting.", label)})};
}

}  // namespace wendro::daemon::node_admin
