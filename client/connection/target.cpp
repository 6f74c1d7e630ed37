/*
 * Merges options, session and profile into one connection target and then finds the token for it.
 * resolve_connection comes first and notes in addressed whether anything named the address;
 * take_token relies on that flag to decide if the local daemon's own address may be filled in.
 * That step can change the target, so host, port and tls must be read after it.
 * pin_local_daemon_identity needs the final address, as it compares host and port.
 */
#include "client/connection/target.hpp"

#include "client/config/local_daemon.hpp"
#include "client/config/profiles.hpp"

namespace wendro::client {

Result<ConnectionTarget> resolve_connection(const RootOptions& root, const SocketAddress& session_socket) {
  std::optional<Profile> profile;
  if (root.profile || !session_socket) {
    auto path = profiles_path();
    if (!path) return std::unexpected(std::move(path.error()));
    auto profiles = load_profiles(*path);
    if (!profiles) return std::unexpected(std::move(profiles.error()));
    auto selected = resolve_profile(*profiles, root.profile);
    if (!selected) return std::unexpected(std::move(selected.error()));
    profile = std::move(*selected);
  }
  ConnectionTarget t;
  if (root.host) t.host = *root.host;
  else if (session_socket) t.host = session_socket->first;
  else if (profile && profile->host) t.host = *profile->host;
  else t.host = kDefaultHost;
  // Chosen apart from the host, so --host without --port can still take the session's or the
  // profile's port. With none of them the struct's default of 9178 stays.
  if (root.port) t.port = *root.port;
  else if (session_socket) t.port = session_socket->second;
  else if (profile && profile->port) t.port = *profile->port;
  t.addressed = root.host || root.port || session_socket || (profile && (profile->host || profile->port));
  // Either source can turn TLS on, and leaving out --tls does not cancel a profile's setting.
  t.tls = root.tls || (profile && profile->tls.value_or(false));
  if (!root.nodes.empty()) t.nodes = root.nodes;
  else if (profile && profile->nodes) t.nodes = profile->nodes;
  if (profile) t.token = profile->token;
  return t;
}

std::optional<std::string> take_token(const std::optional<std::string>& explicit_token, ConnectionTarget& target) {
  // An explicit token leaves the target as it is, even when nothing addressed it.
  if (explicit_token) return explicit_token;
  if (target.token) return target.token;
  if (auto local = local_daemon_credentials()) {
    if (!target.addressed) {
      if (local->host) target.host = *local->host;
      if (local->port) target.port = *local->port;
      target.tls = target.tls || local->tls;
    }
    return std::move(local->token);
  }
  return std::nullopt;
}

std::optional<std::string> require_token(const Console& console, const std::optional<std::string>& explicit_token,
                                         ConnectionTarget& target, const std::string& what) {
  if (auto token = take_token(explicit_token, target)) return token;
  console.eprint("error: a daemon token is required for " + what +
                 ": set WENDRO_TOKEN (or ZAPH_TOKEN), or pass --token\n"
                 "       (no token found in the active profile or the local wendrod config)\n"
                 "       Save one: wendro profile add <name> --token <token> --host <host>\n");
  return std::nullopt;
}

Result<void> pin_local_daemon_identity(PinRegistry& registry, const std::string& host, std::uint16_t port) {
  auto access = read_local_daemon_access();
  // No match is no error. The host is compared as plain text, so localhost does not match a file
  // that says 127.0.0.1.
  if (!access || !access->identity || access->host != host || access->port != port) return {};
  auto identity = parse_node_identity(*access->identity);
  if (!identity)
    return std::unexpected(std::move(identity.error()).context("the local daemon access file holds an invalid identity"));
  registry.pin_identity(host, port, *identity);
  return {};
}

}  // namespace wendro::client
