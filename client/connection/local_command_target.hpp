#pragma once
// Where the commands that always talk to this machine's daemon, or to the daemon of the
// session they run in, connect: the report and agents groups, the agents' tool servers and
// the agent hooks. Profiles play no part: a profile names another daemon, and these commands
// must never carry its token elsewhere.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/console.hpp"
#include "client/cli/root_options.hpp"
#include "client/connection/target.hpp"

namespace wendro::client {

struct LocalCommandTarget {
  std::string host;
  std::uint16_t port = kDefaultPort;
  std::string token;
  bool operator==(const LocalCommandTarget&) const = default;
};

enum class LocalTokenSource {
  local_daemon,  // the typed or WENDRO_TOKEN token, else the local daemon's
  session_only,  // the agents' tool servers: only the session token the agent passed
};

// The session socket's address when inside a session, else --host/--port or 127.0.0.1:9178;
// the root token, else (for `local_daemon`) the local daemon's, with that daemon's address when
// nothing else named one. Without a token, prints the
// message naming `what` on the console's error stream and gives none: the caller ends with 1.
std::optional<LocalCommandTarget> resolve_local_command_target(const Console& console, const RootOptions& root,
                                                               const SocketAddress& session_socket,
                                                               std::string_view what, LocalTokenSource source);

}  // namespace wendro::client
