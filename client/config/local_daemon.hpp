#pragma once
// What the client finds of the daemon on this machine without asking it: the access file the
// daemon writes for each account (local-daemon.toml: host, port, token, tls, identity) and
// the daemon's own config.toml (its token), so that a user on the node needs no settings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"
#include "util/toml/document.hpp"

namespace wendro::client {

struct LocalDaemonAccess {
  std::string host;
  std::uint16_t port = 0;
  std::string token;
  bool tls = false;
  std::optional<std::string> identity;  // its form is checked by the caller
  bool operator==(const LocalDaemonAccess&) const = default;
};

// None when the file is missing, unreadable, not TOML, or lacks host, port or token.
std::optional<LocalDaemonAccess> read_local_daemon_access(const std::filesystem::path& path);
std::optional<LocalDaemonAccess> read_local_daemon_access();
std::optional<LocalDaemonAccess> parse_local_daemon_access(std::string_view text);

// config.toml in the client configuration folder, else the former product's when only that
// one exists.
Result<std::filesystem::path> local_daemon_config_path();
Result<toml::Node> read_daemon_config(const std::filesystem::path& path);
// What a daemon config.toml gives a command that connects to it as admin.
struct ConfigAccess {
  std::optional<std::string> host;  // none for a wildcard or empty bind
  std::optional<std::uint16_t> port;
  std::string token;
};
// Error "the local daemon config has no token" without a non-empty string `token`.
Result<ConfigAccess> daemon_access_from_config(const toml::Node& config);

// The local daemon's token and the address it belongs to, from the same file: the access
// file's host, port and tls, else config.toml's `token` with its bind address and port
// (none where the file names none).
struct LocalDaemonToken {
  std::string token;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  bool tls = false;
};
std::optional<LocalDaemonToken> local_daemon_credentials();
// Its token alone; none on any problem.
std::optional<std::string> local_daemon_token();

}  // namespace wendro::client
