#pragma once
// What the node administration requests read of the daemon: the live configuration, this
// node's identity key, its pairing state and the host it runs on. Start-up fills it once; an
// empty function gives nothing (a null field in the answer).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "daemon/config/live_targets.hpp"
#include "daemon/config/notes_sections.hpp"
#include "protocol/node/node_metadata.hpp"
#include "protocol/node/node_metrics.hpp"
#include "protocol/pairing/pairing.hpp"

namespace wendro::daemon::node_admin {

// What the daemon knows of its own programs; empty until it has learnt them.
struct ProgramFactsView {
  std::optional<std::string> daemon_hash;
  std::optional<std::string> cli_version;
};

struct NodeAdminServices {
  std::shared_ptr<config::SharedConfig> config;
  std::string identity_hex;  // the identity public key, 64 lowercase hex characters
  // The pairing state of a `[pairing]` section now.
  std::function<PairingStatus(const std::optional<config::PairingSection>&)> pairing_status;
  // The machine's host name; none when it cannot be read.
  std::function<std::optional<std::string>()> host_name;
  std::function<std::optional<NodeHost>()> host;
  std::function<ProgramFactsView()> programs;
  std::optional<std::string> build_date;
  // The folder whose files the storage figure counts, walked on the blocking pool; either
  // missing: no storage figure.
  std::filesystem::path data_dir;
  boost::asio::thread_pool* blocking = nullptr;
};

// The configured commands as clients see them.
std::vector<NodeCommand> wire_commands(const std::vector<config::NodeCommand>& commands);

// Host facts read from the system, for start-up to put into the services.
std::optional<std::string> system_host_name();
std::optional<NodeHost> system_node_host();

// Blocking: the total size of the regular files below `data_dir` (entries that vanish or
// cannot be read while it walks are left out).
NodeStorageInfo measure_storage(const std::filesystem::path& data_dir);

}  // namespace wendro::daemon::node_admin
