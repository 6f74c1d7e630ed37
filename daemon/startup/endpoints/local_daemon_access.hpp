#pragma once
// The access file a client of this account reads to reach this daemon with no configuration,
// written at start: `local-daemon.toml` with the text and in the place that the agent set-up
// uses too (daemon/agent_config_files). It holds the admin token, so it is written owner-only
// (0600, atomically) and only when its content changes. Only the daemon's own account gets one.

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "daemon/agent_config_files/local_daemon_access.hpp"
#include "util/error.hpp"

namespace wendro::daemon {

using agent_config_files::LocalDaemonAccess;
using agent_config_files::render_local_daemon_access;

// Where a client on this machine dials the listener bound at `bound`: loopback for a wildcard
// or loopback address, in plain text (which loopback always allows); any other address with
// TLS, which the client needs off loopback.
LocalDaemonAccess local_daemon_access(const boost::asio::ip::tcp::endpoint& bound, std::string token,
                                      std::string identity);

// Blocking: the file in the client configuration folder of the daemon's own account (from its
// HOME and XDG_CONFIG_HOME).
Result<std::filesystem::path> local_daemon_access_path();
// Blocking: writes the rendered file unless it already holds exactly that; the folder is made
// owner-only when missing.
Result<void> write_local_daemon_access(const std::filesystem::path& path, const LocalDaemonAccess& access);

}  // namespace wendro::daemon
