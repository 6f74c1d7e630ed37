#pragma once
// Development servers announced in a session's output. A session tagged exactly "dev-server"
// gets a watcher that looks for the first local address with a port in each output chunk
// (escape sequences removed first) and, for each port it has not just acted on, publishes the
// session's `dev_server`: the port, the host as printed, and the addresses that open it from
// this machine, the tailnet and the local network (always http).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/session_supervision/supervision_services.hpp"
#include "protocol/session/dev_server_info.hpp"

namespace wendro::daemon::session_supervision {

inline constexpr std::string_view kDevServerTag = "dev-server";

struct DevServerAddress {
  std::string host;  // as printed: "localhost", a dotted quad, or "[...]" with its brackets
  std::uint16_t port = 0;
  bool operator==(const DevServerAddress&) const = default;
};

// The first address of the text once every CSI sequence is removed; none when there is no
// match, or its port does not fit 16 bits or is 0.
std::optional<DevServerAddress> find_dev_server_address(std::string_view text);

// 100.64.0.0/10.
bool is_tailnet_address(std::string_view address);
// 127.x, 172.16-31.x, 10.42.x and 10.43.x (loopback and container networks).
bool is_loopback_or_container_address(std::string_view address);

// The tailnet entry (the DNS name, else the first tailnet address), every LAN address, then
// localhost; one entry per distinct url.
std::vector<DevServerUrl> dev_server_urls(std::uint16_t port, const std::vector<std::string>& addresses,
                                          const std::optional<std::string>& dns_name);

// "Self"."DNSName" of a Tailscale status document without its trailing dots; none when absent,
// not a string, empty, or the document does not read.
std::optional<std::string> tailnet_dns_name(const std::optional<std::string>& status_text);

// Stores the session's `dev_server` and announces it, unless it already holds an equal value.
// Error: "session <id> not found".
Result<void> set_dev_server(SessionManager& sessions, const Uuid& id, DevServerInfo info);

bool has_dev_server_tag(const std::vector<std::string>& tags);

// Starts the session's watcher on its own; it ends with the session's output.
void spawn_dev_server_watcher(std::shared_ptr<const SupervisionServices> services, const Uuid& session_id);

}  // namespace wendro::daemon::session_supervision
