/*
 * Stores snapshots as objects in a vault's bucket and treats the object name as both the version's
 * id and its age. Uploading, listing, pruning and reading back all depend on the one name form
 * that `snapshot_object_name` makes and `is_snapshot_object_name` accepts, so the two must change
 * together. An upload puts the new object first, then lists the versions and deletes from the old
 * end.
 */
#include "daemon/knowledge/backup/s3_backup.hpp"

#include <time.h>

#include <algorithm>

#include <fmt/format.h>

#include "daemon/knowledge/backup/snapshot.hpp"
#include "daemon/notes/stores.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "protocol/rec/rec.hpp"
#include "util/object_store/contexts.hpp"

namespace wendro::knowledge {
namespace {

constexpr std::string_view kBackupFolder = ".wendro-backup";
constexpr std::string_view kNamePrefix = "snapshot-";
constexpr std::string_view kNameSuffix = "Z.json";

// True for an empty text as well, so callers must check the length themselves.
bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Result<config::VaultSection> first_synced_vault(const config::DaemonConfig& config) {
  for (const auto& vault : config.vaults)
    if (config::vault_kept_on_this_node(config, vault) && vault.enabled && vault.bucket && !vault.bucket->empty()) return vault;
  return fail(std::string(kNoSyncedVault));
}

// Uses UTC, so the names do not depend on the node's time zone. The zero-padded, fixed-width
// fields make byte order equal time order, which sorting and pruning rely on. `tm_year` counts
// from 1900 and `tm_mon` from 0, hence the additions.
std::string snapshot_object_name(Timestamp created_at) {
  time_t t = static_cast<time_t>(created_at.seconds());
  struct tm tm {};
  gmtime_r(&t, &tm);
  return fmt::format("{}{:04}{:02}{:02}T{:02}{:02}{:02}{}", kNamePrefix, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, kNameSuffix);
}

bool is_snapshot_object_name(std::string_view name) {
  if (!name.starts_with(kNamePrefix) || !name.ends_with(kNameSuffix)) return false;
  // The prefix has 9 characters and the suffix 6, so a 30-character name leaves a stamp of 15. The
  // subtraction cannot wrap: prefix and suffix share no overlapping text, so a name with both has
  // at least 15 characters.
  std::string_view stamp = name.substr(kNamePrefix.size(), name.size() - kNamePrefix.size() - kNameSuffix.size());
  return stamp.size() == 15 && digits(stamp.substr(0, 8)) && stamp[8] == 'T' && digits(stamp.substr(9));
}

Result<std::vector<BackupVersion>> list_s3_backup_versions(const config::VaultSection& vault) {
  auto store = config::build_notes_s3_store(vault);
  if (!store) return std::unexpected(std::move(store.error()));
  auto listed = (*store)->list(kBackupFolder);
  if (!listed) return std::unexpected(std::move(listed.error()).context("S3 list failed"));
  std::vector<BackupVersion> out;
  const std::string folder = std::string(kBackupFolder) + "/";
  for (const auto& object : *listed) {
    // The slash in `folder` matters: a key such as ".wendro-backup-old/x" starts with the folder's
    // name but does not lie in it.
    if (!object.key.starts_with(folder)) continue;
    std::string_view name = std::string_view(object.key).substr(folder.size());
    // Sub-folders and foreign objects are no versions: their keys are not where a version's
    // id would put them, and they must never be pruned as one.
    if (name.find('/') != std::string_view::npos || !is_snapshot_object_name(name)) continue;
    out.push_back(BackupVersion{std::string(name), object.last_modified, object.size});
  }
  // Puts the oldest version at index 0, where the pruning in `upload_s3_backup` starts.
  std::ranges::sort(out, {}, &BackupVersion::id);
  return out;
}

Result<void> upload_s3_backup(const KnowledgeSnapshot& snapshot, const config::VaultSection& vault, std::uint32_t keep_versions) {
  // The caller may pass any vault, so the conditions of `first_synced_vault` are tested again
  // before the snapshot is serialised.
  if (!vault.enabled || !vault.bucket || vault.bucket->empty()) return fail(std::string(kNoSyncedVault));
  auto body = rec::try_to_json(snapshot);
  if (!body) return std::unexpected(std::move(body.error()));
  auto key = config::backup_object_key(snapshot_object_name(snapshot.created_at));
  if (!key) return std::unexpected(std::move(key.error()));
  auto store = config::build_notes_s3_store(vault);
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto put = object_store::with_s3_put_context((*store)->put(*key, *body), *key); !put)
    return std::unexpected(std::move(put.error()));
  // Listed after the put, so the new snapshot is one of the versions counted against the limit.
  auto versions = list_s3_backup_versions(vault);
  if (!versions) return std::unexpected(std::move(versions.error()));
  const std::size_t keep = keep_versions == 0 ? 1 : keep_versions;
  // With 5 versions and `keep` 3, indexes 0 and 1 are deleted. With 2 versions nothing is; writing
  // the bound as `size() - keep` would wrap around there, as both are unsigned.
  for (std::size_t i = 0; i + keep < versions->size(); ++i) {
    auto old = config::backup_object_key((*versions)[i].id);
    if (!old) return std::unexpected(std::move(old.error()));
    if (auto removed = object_store::with_s3_delete_context((*store)->remove(*old), *old); !removed)
      return std::unexpected(std::move(removed.error()));
  }
  return {};
}

Result<KnowledgeSnapshot> read_s3_backup(const config::VaultSection& vault, std::string_view id) {
  auto key = config::backup_object_key(id);
  if (!key) return std::unexpected(std::move(key.error()));
  // Only an id in the form of a version name gets as far as the store, so other objects in the
  // folder cannot be read as back-ups.
  if (!is_snapshot_object_name(id)) return failf("unknown backup version {}", id);
  auto store = config::build_notes_s3_store(vault);
  if (!store) return std::unexpected(std::move(store.error()));
  auto got = object_store::with_s3_get_context((*store)->get(*key), *key);
  if (!got) return std::unexpected(std::move(got.error()));
  // The outer result carries a failed request, the inner optional an object that does not exist;
  // both must be tested before the body is used.
  if (!*got) return failf("backup version {} not found", id);
  return parse_knowledge_snapshot((*got)->body);
}

}  // namespace wendro::knowledge
