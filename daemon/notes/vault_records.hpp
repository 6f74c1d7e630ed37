#pragma once
// What a `[[vaults]]` entry becomes for the rest of the daemon: whether a node keeps the vault,
// the records clients see (the storage keys only as "set" flags), the record a peer receives
// (the storage settings only where that peer keeps the vault too), a fresh entry, and storage
// settings received from the cluster.

#include <string_view>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "daemon/config/sections/notes.hpp"
#include "protocol/notes/notes_settings.hpp"
#include "protocol/notes/shared_vaults.hpp"

namespace wendro::config {

inline constexpr std::uint64_t kNewVaultSyncIntervalSecs = 300;
inline constexpr std::uint64_t kMinVaultSyncIntervalSecs = 60;

// The vault's node list is empty, or names `node_id` exactly.
bool allow_list_permits(const VaultSection& vault, std::string_view node_id);

// The list entry; the folder and the sync switch only where this node keeps the vault.
VaultSummary vault_summary_for(const VaultSection& vault, bool held);
// One summary per configured vault, kept here or not, in configuration order.
std::vector<VaultSummary> vault_summaries(const DaemonConfig& config);
// The settings form; the folder is shown also where this node does not keep the vault.
NotesSettings notes_settings_for_vault(const VaultSection& vault, bool held);

// `own_id` is empty when this node has no id. The peer gets the storage settings, keys
// included, only when the vault is kept everywhere or both nodes are on its list.
SharedVaultConfig shared_vault_config_for_peer(const VaultSection& vault, std::string_view own_id,
                                               std::string_view peer_id);

VaultSection new_vault_section(std::string id, std::string name);

// Takes the received storage settings (an absent value clears the field); the interval is
// never below 60 seconds. Id, name, nodes, folder and user stay.
void apply_vault_s3_config(VaultSection& vault, const VaultS3Config& s3);

}  // namespace wendro::config
