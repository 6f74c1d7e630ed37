#pragma once
// The cluster-wide vault list: merging a list received from a peer (a vault restricted to some
// nodes is protected there against changes and removals from outside that list), and the
// small vault queries of the notes code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "protocol/notes/shared_vaults.hpp"

namespace wendro::config {

// Whether the list merged into `config` changed it; `from` is the sender's node id.
bool apply_shared_vaults(DaemonConfig& config, const SharedVaults& received, std::string_view from);

// The vault list as the peer `peer_id` may see it: every vault's id, name and nodes, the
// storage settings only where both nodes keep the vault, and the list's change time.
SharedVaults shared_vaults_for_peer(const DaemonConfig& config, std::string_view peer_id);

// Clears the S3 settings of vaults kept on other nodes only.
bool strip_out_of_scope_vault_s3(DaemonConfig& config);

bool vault_kept_on_this_node(const DaemonConfig& config, const VaultSection& vault);
// The vaults this node keeps, in configuration order (pointers into `config`).
std::vector<const VaultSection*> vaults_on_this_node(const DaemonConfig& config);
const VaultSection* find_vault(const DaemonConfig& config, std::string_view id);

}  // namespace wendro::config
