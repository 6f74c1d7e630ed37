/*
 * Brings the bucket and the sync manifest in line with an edit already made on disk. A request's
 * paths pass through sync_after_edit one at a time, and each first asks synced_vault_settings
 * whether the vault syncs here; if not, nothing happens. An upload reads the note through the
 * vault's folder handle, puts its bytes and then records their hash under the object key. A delete
 * clears the path's object and those below it, then drops their manifest entries. In both, the
 * manifest is written last, so a failed bucket call leaves it as it was.
 */
#include "daemon/notes_sync/uploads.hpp"

#include <vector>

#include "daemon/notes/log.hpp"
#include "daemon/notes/stores.hpp"
#include "daemon/notes/vault_sync.hpp"
#include "daemon/notes_sync/manifest.hpp"
#include "daemon/notes_sync/vault_folder.hpp"

namespace wendro::notes_sync {
namespace fs = std::filesystem;

namespace {

const log::Log& log() { return notes::notes_log(); }

// The path relative to the vault folder, "/"-separated; "path {} is outside the vault".
Result<std::string> relative_note_path(const fs::path& root, const fs::path& path) {
  auto rel = path.lexically_relative(root);
  // With root /v, /v/a/b.md gives a/b.md, while /w/x gives ../w/x and is refused. The result is
  // empty when one path is absolute and the other is not. The comparison is purely textual and
  // touches no file.
  if (rel.empty() || *rel.begin() == "..") return failf("path {} is outside the vault", path.string());
  return rel.generic_string();
}

// The note's canonical folder, key and store.
struct Target {
  notes::VaultRoot folder;
  std::string key;
  object_store::SharedObjectStore store;
};

// Does not look at the path on disk, so it also works for a note or folder that is already gone,
// which is the usual case for a delete.
Result<Target> target_of(const config::VaultSection& vault, const fs::path& path) {
  auto folder = open_vault_folder(vault);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto key = config::note_object_key(folder->root, path);
  if (!key) return std::unexpected(std::move(key.error()));
  auto store = config::build_notes_s3_store(vault);
  if (!store) return std::unexpected(std::move(store.error()));
  return Target{std::move(*folder), std::move(*key), std::move(*store)};
}

struct Uploaded {
  notes::VaultRoot folder;
  std::string key;
  std::string hash;
};

Result<Uploaded> upload(const config::VaultSection& vault, const fs::path& path) {
  auto folder = open_vault_folder(vault);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto key = config::note_object_key(folder->root, path);
  if (!key) return std::unexpected(std::move(key.error()));
  auto rel = relative_note_path(folder->root, path);
  if (!rel) return std::unexpected(std::move(rel.error()));
  // Read by relative path through the confined handle, not by the full path, so a link in the
  // note's place fails instead of being uploaded.
  auto bytes = read_local_note(folder->dir, *rel);
  if (!bytes) return std::unexpected(std::move(bytes.error()).context(fmt::format("read {}", path.string())));
  auto store = config::build_notes_s3_store(vault);
  if (!store) return std::unexpected(std::move(store.error()));
  // Hashed from the same buffer that is put, so the manifest describes what was uploaded even if
  // the file changes on disk meanwhile.
  std::string hash = content_hash(*bytes);
  if (auto put = (*store)->put(*key, *bytes); !put)
    return std::unexpected(std::move(put.error()).context(fmt::format("S3 put {}", *key)));
  return Uploaded{std::move(*folder), std::move(*key), std::move(hash)};
}

}  // namespace

std::optional<config::VaultSection> synced_vault_settings(const config::SharedConfig& shared, std::string_view vault_id) {
  auto config = shared.snapshot();
  if (!config) return std::nullopt;
  const config::VaultSection* vault = config::find_vault(*config, vault_id);
  // An unset bucket and an empty bucket name both count as having none.
  if (!vault || !config::vault_kept_on_this_node(*config, *vault) || !vault->enabled || !vault->bucket || vault->bucket->empty())
    return std::nullopt;
  return *vault;
}

void push_note(const config::SharedConfig& config, std::string_view vault_id, const fs::path& path) {
  auto vault = synced_vault_settings(config, vault_id);
  if (!vault) return;
  auto uploaded = upload(*vault, path);
  if (!uploaded) {
    log().warn("notes: S3 push failed", {log::kv("error", uploaded.error().to_string()), log::kv("vault", vault_id),
                                         log::kv("path", path)});
    return;
  }
  // Loaded only after the put has succeeded, which keeps the stretch between load and save free of
  // network calls.
  SyncManifest manifest = load_sync_manifest(uploaded->folder.dir);
  manifest.version = 1;
  manifest.entries[uploaded->key] = std::move(uploaded->hash);
  save_sync_manifest(uploaded->folder.dir, manifest);
}

void delete_note_objects(const config::SharedConfig& config, std::string_view vault_id, const fs::path& path) {
  auto vault = synced_vault_settings(config, vault_id);
  if (!vault) return;
  // Returns nothing, so "return failed(...)" both logs and ends the delete at its first error.
  auto failed = [&](const Error& e) {
    log().warn("notes: S3 delete failed", {log::kv("error", e.to_string()), log::kv("vault", vault_id), log::kv("path", path)});
  };
  auto target = target_of(*vault, path);
  if (!target) return failed(target.error());
  std::vector<std::string> deleted;
  auto own = target->store->remove(target->key);
  if (!own) return failed(std::move(own.error()).context(fmt::format("S3 delete {}", target->key)));
  // The bool tells whether this key joins the list; a folder may have no object of its own, and
  // the work goes on below it either way.
  if (*own) deleted.push_back(target->key);
  auto below = target->store->list(target->key);
  if (!below) return failed(std::move(below.error()).context(fmt::format("S3 list {}", target->key)));
  for (const auto& object : *below) {
    // The slash matters: for the key "work" a listing can hold "workshop.md" as well as
    // "work/a.md", and only the second lies in the folder.
    if (!object.key.starts_with(target->key + "/")) continue;
    auto removed = target->store->remove(object.key);
    if (!removed) return failed(std::move(removed.error()).context(fmt::format("S3 delete {}", object.key)));
    deleted.push_back(object.key);
  }
  SyncManifest manifest = load_sync_manifest(target->folder.dir);
  std::size_t erased = 0;
  for (const std::string& key : deleted) erased += manifest.entries.erase(key);
  // When no entry was known for the deleted keys, the manifest file is not rewritten.
  if (erased == 0) return;
  manifest.version = 1;
  save_sync_manifest(target->folder.dir, manifest);
}

void sync_after_edit(const config::SharedConfig& config, std::string_view vault_id, const std::vector<fs::path>& removed,
                     const std::vector<fs::path>& changed) {
  // Removals go first. A path in both lists thus ends up uploaded, and removing a folder cannot
  // take away a note that the same request put below it.
  for (const fs::path& path : removed) delete_note_objects(config, vault_id, path);
  for (const fs::path& path : changed) push_note(config, vault_id, path);
}

}  // namespace wendro::notes_sync
