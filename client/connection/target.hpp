#pragma once
// Where a daemon-bound command connects and with which token: the root options first, then the
// session's daemon (WENDRO_DAEMON_SOCKET), then the selected profile, then 127.0.0.1:9178; the
// token typed or set in WENDRO_TOKEN, else the profile's, else the local daemon's. A token is
// only sent to the daemon it belongs to: the local daemon's token comes with that daemon's
// address, from the same file, whenever nothing else chose the address.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/console.hpp"
#include "client/connection/pin_registry.hpp"
#include "client/cli/root_options.hpp"
#include "util/error.hpp"

namespace wendro::client {

inline constexpr std::uint16_t kDefaultPort = 9178;
inline constexpr const char* kDefaultHost = "127.0.0.1";

struct ConnectionTarget {
  std::string host;
  std::uint16_t port = kDefaultPort;
  bool tls = false;
  std::optional<std::vector<std::string>> nodes;
  std::optional<std::string> token;  // the profile's token only
  bool addressed = false;             // host or port came from an option, the session or a profile
  bool operator==(const ConnectionTarget&) const = default;
};

using SocketAddress = std::optional<std::pair<std::string, std::uint16_t>>;

// Inside a session (a socket address and no --profile) no profile is loaded at all.
Result<ConnectionTarget> resolve_connection(const RootOptions& root, const SocketAddress& session_socket);

// The explicit token, else the profile's, else the local daemon's; with the local daemon's, a
// target that nothing addressed takes that daemon's host, port and tls too. None when there is
// none: every command that may reach the local daemon takes its token here.
std::optional<std::string> take_token(const std::optional<std::string>& explicit_token, ConnectionTarget& target);

// take_token; with none, prints
// the three-line "a daemon token is required" message on the console's error stream and gives
// none (the caller ends the run with status 1).
std::optional<std::string> require_token(const Console& console, const std::optional<std::string>& explicit_token,
                                         ConnectionTarget& target, const std::string& what);

// When the local daemon's access file names the very host and port of the target and holds an
// identity, the dial must see that identity.
Result<void> pin_local_daemon_identity(PinRegistry& registry, const std::string& host, std::uint16_t port);

}  // namespace wendro::client
