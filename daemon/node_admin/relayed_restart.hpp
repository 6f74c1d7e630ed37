#pragma once
// The requests that end with this daemon starting again: a relayed restart, certificate
// provisioning followed by a restart, and the tunnel switch. Each answers first; the restart
// runs from a task after a short delay so that the answer reaches the client before the
// process goes away. This node runs alone, so every target is this node.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/node_admin/services.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/platform/process/process.hpp"

namespace wendro::daemon::node_admin {

inline constexpr std::chrono::milliseconds kRestartDelay{500};
inline constexpr std::chrono::milliseconds kTunnelRestartDelay{800};
// The certificate command gets a bound: one that never ended would leave the request open.
inline constexpr std::chrono::seconds kCertTimeout{120};

// Starts the delayed restart (when the daemon can restart) and logs `reason` as it fires.
void schedule_restart(const NodeAdminServices& services, std::chrono::milliseconds delay, std::string_view reason);

// `daemon_restart_ack` {target, ok true, "restarting"} after scheduling the restart.
std::vector<ServerMessage> schedule_relayed_restart(const NodeAdminServices& services, std::string target_node_id);

// The certificate command's arguments: "cert", then "--config" and the file, then "--name".
std::vector<std::string> cert_arguments(const std::filesystem::path& config_path,
                                        const std::optional<std::string>& tailscale_name);
// The failure text of a certificate command that ended with `status` (none: not started).
std::string cert_failure_text(const platform::RunOutput& run);

// Runs the certificate command (on the blocking pool). The error's text is what the requester
// is told.
boost::asio::awaitable<Result<void>> provision_tls_certificate(const NodeAdminServices& services,
                                                              std::optional<std::string> tailscale_name);
// The same and, when it succeeded, schedules the restart. One `tls_setup_ack`.
boost::asio::awaitable<std::vector<ServerMessage>> provision_tls_and_restart(const NodeAdminServices& services,
                                                                            std::string target_node_id,
                                                                            std::optional<std::string> tailscale_name);

// The tunnel switch's restart: 800 ms, so that the acknowledgement goes out first.
void schedule_tunnel_restart(const NodeAdminServices& services);
// Saves the switch with its stamp, writes the audit entry and restarts; one `tunnel_setup_ack`.
std::vector<ServerMessage> relay_tunnel_enable(const NodeAdminServices& services, bool enabled, std::int64_t now_ms);

}  // namespace wendro::daemon::node_admin
