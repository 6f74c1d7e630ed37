#pragma once
// The addresses under which this node can be reached, detected once at start-up: the
// Tailscale addresses, the host's interface IPv4 addresses, a container's outward address and
// 127.0.0.1, sorted as text, with the Tailscale DNS name first when asked for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::daemon {

struct AddressSources {
  // The Tailscale status document (JSON text); none when it cannot be had. Asked once, or
  // twice when the DNS name is wanted.
  std::function<std::optional<std::string>()> tailscale_status;
  std::vector<std::string> interface_addresses;
  std::vector<std::string> container_addresses;  // outward addresses seen from inside a container
};

std::vector<std::string> detect_local_addresses(const AddressSources& sources, bool include_dns_name);

// This host's sources. No Tailscale status is asked for: that would mean running a program
// found on the PATH.
AddressSources system_address_sources();

// Whether the daemon runs inside a container: "/.dockerenv" (or podman's "/run/.containerenv")
// exists, or the first process's control groups name docker or containerd.
bool running_in_container();
// The IPv4 addresses of the host's physical interfaces, in the system's order: container
// bridges, virtual Ethernet pairs and overlay interfaces left out, as are loopback and
// link-local addresses.
std::vector<std::string> lan_ipv4_addresses();
// Whether an interface name is one of the virtual kinds above (compared case-sensitively).
bool is_virtual_interface_name(std::string_view name);
// 0 for mesh addresses (100.64 and above), 2 for container and cluster networks (172.16/12,
// 10.42 and 10.43: net::is_bridge_address), 3 for loopback, 1 for everything else.
std::uint8_t address_sort_key(std::string_view address);
bool is_container_network_address(std::string_view address);

}  // namespace wendro::daemon
