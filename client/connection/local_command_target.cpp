/*
 * Settles host, port and token for a command bound to the local or session daemon. The address is
 * filled in first, and the token step may still replace it when nothing named one. A root token
 * wins; without it, the source decides between stopping with a message and reading the local
 * daemon's credentials. An empty result means the error has already been printed.
 */
#include "client/connection/local_command_target.hpp"

#include <fmt/format.h>

#include "client/config/local_daemon.hpp"

namespace wendro::client {

std::optional<LocalCommandTarget> resolve_local_command_target(const Console& console, const RootOptions& root,
                                                               const SocketAddress& session_socket,
                                                               std::string_view what, LocalTokenSource source) {
  LocalCommandTarget target;
  // Any one part counts as naming the address: with just --port 9000 the host becomes
  // kDefaultHost, and the daemon's recorded host and port are left unused.
  const bool addressed = session_socket || root.host || root.port;
  if (session_socket) {
    target.host = session_socket->first;
    target.port = session_socket->second;
  } else {
    target.host = root.host.value_or(kDefaultHost);
    target.port = root.port.value_or(kDefaultPort);
  }
  if (root.token) {
    target.token = *root.token;
    return target;
  }
  // This check must come before the credentials are read, or a tool server would connect with the
  // local daemon's token in place of its session's.
  if (source == LocalTokenSource::session_only) {
    console.eprint(fmt::format("error: {} needs WENDRO_TOKEN, and the agent did not pass it to this MCP server. "
                               "Restart the agent session so Wendro starts it with a fresh session token.\n",
                               what));
    return std::nullopt;
  }
  // The local daemon's token goes only to that daemon: with nothing naming an address, the
  // address comes from the same file as the token.
  if (auto local = local_daemon_credentials()) {
    if (!addressed) {
      if (local->host) target.host = *local->host;
      if (local->port) target.port = *local->port;
    }
    target.token = std::move(local->token);
    return target;
  }
  console.eprint(fmt::format("error: a daemon token is required for {}: set WENDRO_TOKEN (or ZAPH_TOKEN), or pass "
                             "--token (no token found in the local wendrod config)\n",
                             what));
  return std::nullopt;
}

}  // namespace wendro::client
