#pragma once
// The description of the machine a node runs on: a stable machine id (a digest of the
// installation's machine id, which itself never leaves the machine), the host name, whether
// the daemon runs as the system account, and the account name.

#include <optional>
#include <string>
#include <string_view>

namespace wendro::host {

inline constexpr std::string_view kMachineIdPrefix = "wendro-machine-id-v1:";  // 21 characters

struct NodeHost {
  std::optional<std::string> machine_id;  // 64 lowercase hex characters
  std::optional<std::string> hostname;
  std::string scope = "user";  // "system" or "user"
  std::optional<std::string> os_user;
  bool operator==(const NodeHost&) const = default;
};

// SHA-256 of the prefix and the raw id in ASCII lower case; none for an empty (trimmed) id.
std::optional<std::string> machine_id_from(std::string_view raw_id);

// What read_node_host reads from the system, passed in for tests.
struct HostFacts {
  std::optional<std::string> machine_id_file;  // content of /etc/machine-id
  std::optional<std::string> hostname;
  bool privileged = false;                      // effective user is root
  std::optional<std::string> account;           // the effective user's name
};
NodeHost node_host_from(const HostFacts& facts);

// Never fails: a part that cannot be read stays empty.
NodeHost read_node_host();

}  // namespace wendro::host
