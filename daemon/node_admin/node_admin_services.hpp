#pragma once
// What the node administration requests read of the daemon: the live configuration, this
// node's identity key, its pairing state and the host it runs on. Start-up fills it once; an
// empty function gives nothing (a null field in the answer).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/config/live_targets.hpp"
#include "daemon/config/notes_sections.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/pairing/pairing.hpp"

namespace wendro::daemon::node_admin {

struct NodeAdminServices {
  std::shared_ptr<config::SharedConfig> config;
  std::string identity_hex;  // the identity public key, 64 lowercase hex characters
  // The pairing state of a `[pairing]` section now.
  std::function<PairingStatus(const std::optional<config::PairingSection>&)> pairing_status;
  // The machine's host name; none when it cannot be read.
  std::function<std::optional<std::string>()> host_name;
  std::function<std::optional<NodeHost>()> host;
};

// The configured commands as clients see them.
std::vector<NodeCommand> wire_commands(const std::vector<config::NodeCommand>& commands);

// Host facts read from the system, for start-up to put into the services.
std::optional<std::string> system_host_name();
std::optional<NodeHost> system_node_host();

}  // namespace wendro::daemon::node_admin
