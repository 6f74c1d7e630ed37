#pragma once
// The addresses under which this node can be reached, detected once at start-up: the
// Tailscale addresses, the host's interface IPv4 addresses, a container's outward address and
// 127.0.0.1, sorted as text, with the Tailscale DNS name first when asked for.

#include <functional>
#include <optional>
#include <string>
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

}  // namespace wendro::daemon
