#pragma once
// The readiness check of a layout slot (`wait_for`): where the client probes (the node that runs
// the workspace's sessions), one probe of a port or an http(s) address, and the wait that repeats
// it until the slot answers or the slot's time runs out.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/connection/daemon_connection.hpp"  // Task, Result
#include "protocol/cluster/cluster_info.hpp"
#include "protocol/layout/workspace_layout.hpp"

namespace wendro::client {

// An address without its port: a bracketed IPv6 address loses its brackets; a text whose last
// ":" ends an unsigned 16-bit number loses that part; anything else stays whole (trimmed).
std::string host_without_port(std::string_view address);

// The host to probe, from the connected node's cluster record: the connection's own host (else
// the node's first address, else 127.0.0.1) when the target is that node or none; a peer's
// address host otherwise. Fails with "node {} is not in this cluster".
Result<std::string> probe_host(const ClusterInfo& cluster, const std::optional<Uuid>& target,
                               const std::optional<std::string>& connection_host);

struct WaitForUrl {
  std::string host;
  std::string path;  // always begins with "/"
  std::uint16_t port = 80;
  bool https = false;
};
// An http:// or https:// address (exact lower case), its loopback host replaced by the probe host.
Result<WaitForUrl> parse_wait_for_url(std::string_view url, std::string_view probe_host);

// One probe: a port that takes a connection, an https address that does, or an http address
// whose answer begins "HTTP/". Every attempt is bounded by two seconds; it never fails.
Task<bool> probe_ready(const Readiness& readiness, std::string probe_host);

// "Port { port: 3000 }" or "Http { url: \"...\" }", as the time-out message shows it.
std::string readiness_debug_text(const Readiness& readiness);

// Probes at once, then every 500 ms until ready; past `timeout`, fails with "slot `{}` was not
// ready after {}s ({})".
Task<Result<void>> wait_until_ready(std::string slot_name, Readiness readiness, std::string probe_host,
                                    std::chrono::seconds timeout);

}  // namespace wendro::client
