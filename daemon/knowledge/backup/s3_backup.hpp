#pragma once
// Knowledge back-ups kept in the bucket of a notes vault this node syncs: each snapshot one
// object "snapshot-<UTC time>.json" directly in the vault store's ".wendro-backup" folder, the
// oldest pruned beyond the versions to keep, listed and read back for a restore. Only objects
// of that exact form directly in the folder count as versions: anything else stored there is
// neither counted nor deleted. Blocking.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/config/daemon_config.hpp"
#include "protocol/knowledge/knowledge_snapshot.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::knowledge {

inline constexpr std::string_view kNoSyncedVault =
    "the S3 backup target uses a Notes vault's S3 bucket; configure sync for a vault first";

// A copy of the first vault kept here, in configuration order, with sync enabled and a bucket.
Result<config::VaultSection> first_synced_vault(const config::DaemonConfig& config);

// "snapshot-20260109T093000Z.json" for a snapshot taken at 2026-01-09T09:30:00Z.
std::string snapshot_object_name(Timestamp created_at);
bool is_snapshot_object_name(std::string_view name);

// The stored snapshots, oldest first (by name, which is their time). Errors: the store
// builder's, or the listing's in the context "S3 list failed".
Result<std::vector<BackupVersion>> list_s3_backup_versions(const config::VaultSection& vault);

// Puts the snapshot as compact JSON, then deletes the oldest versions beyond `keep_versions`
// (0 keeps one). An upload stays when the pruning after it fails.
Result<void> upload_s3_backup(const KnowledgeSnapshot& snapshot, const config::VaultSection& vault,
                              std::uint32_t keep_versions);

// The snapshot stored as the version `id`.
Result<KnowledgeSnapshot> read_s3_backup(const config::VaultSection& vault, std::string_view id);

}  // namespace wendro::knowledge
