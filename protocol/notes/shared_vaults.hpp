#pragma once
// Notes vaults as they travel: a node's vault list shared with one peer (object-storage
// settings, keys included, only where the peer keeps the vault too), and one vault as a client
// sees it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/rec/declared.hpp"

namespace wendro {

// A vault's object-storage settings, the storage keys included; only ever sent node to node.
struct VaultS3Config {
  bool enabled = false;
  std::optional<std::string> bucket;
  std::optional<std::string> prefix;
  std::optional<std::string> endpoint;
  std::optional<std::string> region;
  std::optional<std::string> access_key;
  std::optional<std::string> secret_key;
  std::uint64_t sync_interval_secs = 0;
  bool operator==(const VaultS3Config&) const = default;
};
REC_DECLARE(VaultS3Config)

struct SharedVaultConfig {
  std::string id;
  std::string name;
  std::vector<std::string> nodes;  // node ids that keep the vault; empty: every node
  std::optional<VaultS3Config> s3;  // none where the receiving peer is not to have it
  bool operator==(const SharedVaultConfig&) const = default;
};
REC_DECLARE(SharedVaultConfig)

struct SharedVaults {
  std::vector<SharedVaultConfig> vaults;
  std::int64_t updated_at = 0;  // ms since the epoch of the sender's last change to the list
  bool operator==(const SharedVaults&) const = default;
};
REC_DECLARE(SharedVaults)

struct VaultSummary {
  std::string id;
  std::string name;
  bool held = false;  // the answering node keeps the vault
  std::vector<std::string> nodes;
  bool sync_enabled = false;
  std::optional<std::string> resolved_dir;  // only where the node keeps the vault
  bool operator==(const VaultSummary&) const = default;
};
REC_DECLARE(VaultSummary)

}  // namespace wendro
