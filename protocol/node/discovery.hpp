#pragma once
// What a node finds around itself: the addresses node discovery probed, with what each
// answered, and the operating-system accounts of the node.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/rec/declared.hpp"

namespace wendro {

struct DiscoveredNode {
  std::string address;  // host:port
  std::optional<std::string> hostname;
  bool reachable = false;         // the address answered the identify probe
  bool is_wendro_daemon = false;  // the answer was a daemon's identify document
  std::optional<std::string> daemon_version;
  std::optional<std::string> display_name;
  std::optional<std::string> identity;
  std::optional<std::string> source;  // the discovery method: "lan", "subnet", "docker", ...
};
REC_DECLARE(DiscoveredNode)

struct OsUserInfo {
  std::string username;
  std::optional<std::uint32_t> uid;  // none where the system has no numeric ids
  bool is_system = false;
  std::optional<std::string> home_dir;
};
REC_DECLARE(OsUserInfo)

}  // namespace wendro
