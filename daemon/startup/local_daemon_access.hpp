#pragma once
// The access file a client of this account reads to reach this daemon with no configuration:
// `local-daemon.toml` in the account's client configuration folder ($XDG_CONFIG_HOME/wendro,
// else ~/.config/wendro, the folder of the daemon's own default config.toml). It holds the
// admin token, so it is written owner-only (0600, atomically) and only when its content changes.
// Only the daemon's own account gets one.

#include <cstdint>
#include <filesystem>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "util/error.hpp"

namespace wendro::daemon {

inline constexpr std::string_view kLocalDaemonAccessFile = "local-daemon.toml";
inline constexpr std::string_view kLocalDaemonAccessComment =
    "# Written by the Wendro daemon so local agents can reach it. Do not share.\n";

struct LocalDaemonAccess {
  std::string host;
  std::uint16_t port = 0;
  std::string token;
  bool tls = false;
  std::string identity;  // the node identity, 64 hex digits
};

// Where a client on this machine dials the listener bound at `bound`: loopback for a wildcard
// or loopback address, in plain text (which loopback always allows); any other address with
// TLS, which the client needs off loopback.
LocalDaemonAccess local_daemon_access(const boost::asio::ip::tcp::endpoint& bound, std::string token,
                                      std::string identity);

// The comment line, then `host`, `identity`, `port`, `tls`, `token`, one line each.
std::string render_local_daemon_access(const LocalDaemonAccess& access);

// Blocking: the file in the account's client configuration folder.
Result<std::filesystem::path> local_daemon_access_path();
// Blocking: writes the rendered file unless it already holds exactly that; the folder is made
// owner-only when missing.
Result<void> write_local_daemon_access(const std::filesystem::path& path, const LocalDaemonAccess& access);

}  // namespace wendro::daemon
