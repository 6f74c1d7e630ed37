/*
 * Brings a vault folder up to date with its bucket. The bucket is listed once and each object is
 * checked, repaired if its key is encoded, and written locally when it is newer and differs.
 * Manifest keys that the listing did not show are then treated as remote deletions. The manifest,
 * the set of seen keys and the counters are shared by these steps, and the manifest is saved at
 * the end, so an error on the way leaves the saved one as it was.
 */
#include "daemon/notes_sync/pull.hpp"

#include <set>
#include <vector>

#include "daemon/notes/log.hpp"
#include "daemon/notes/stores.hpp"
#include "daemon/notes_sync/keys.hpp"
#include "daemon/notes_sync/manifest.hpp"
#include "daemon/notes_sync/vault_folder.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/object_store/object_path.hpp"

namespace wendro::notes_sync {
namespace fs = std::filesystem;

namespace {

const log::Log& log() { return notes::notes_log(); }

Timestamp system_now(Clock& clock) {
  auto since = clock.now_system().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Splits the nanosecond count: 1'500'000'000 becomes 1 second and 500'000'000 nanoseconds.
  return Timestamp(ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000));
}

// Moves the error out of the result, so the result must not be used for its error afterwards.
template <class T>
std::unexpected<Error> failed(Result<T>& result, std::string context) {
  return std::unexpected(std::move(result.error()).context(std::move(context)));
}

// The manifest keys that vanished from the bucket: the notes to delete here (those still as
// they were synced) and the keys to forget.
struct RemoteDeletionPlan {
  // Note paths relative to the vault, whereas forget_keys holds object keys; the two differ for an
  // encoded key.
  std::vector<std::string> delete_notes;
  std::vector<std::string> forget_keys;
};

// Sorts each vanished key into one of three cases. A key without a usable path or a plain local
// file is just forgotten; a note whose hash still equals the synced one is deleted and forgotten;
// a note that was edited or cannot be read keeps both its file and its entry.
RemoteDeletionPlan plan_remote_deletions(const platform::ScopedDir& dir, const SyncManifest& manifest,
                                         const std::set<std::string>& seen) {
  RemoteDeletionPlan plan;
  for (const auto& [key, hash] : manifest.entries) {
    if (seen.contains(key)) continue;
    auto note_path = object_store::parse_object_key(key) ? key_to_note_path(key) : std::nullopt;
    if (!note_path || !note_path_stays_inside(dir, *note_path)) {
      plan.forget_keys.push_back(key);
      continue;
    }
    auto local = open_plain_note(dir, *note_path);
    if (!local || !*local) {
      plan.forget_keys.push_back(key);
      continue;
    }
    auto bytes = read_whole(**local);
    if (!bytes || content_hash(*bytes) != hash) continue;  // changed here: the next push uploads it again
    plan.delete_notes.push_back(*note_path);
    plan.forget_keys.push_back(key);
  }
  return plan;
}

class Pull {
 public:
  Pull(const notes::VaultRoot& vault, const object_store::ObjectStore& store) : vault_(vault), store_(store) {}

  Result<std::size_t> run() {
    manifest_ = load_sync_manifest(vault_.dir);
    auto listed = store_.list("");
    // Must end the pull: going on with an empty listing would make the whole manifest look deleted
    // remotely.
    if (!listed) return failed(listed, "S3 list failed");
    for (const object_store::ObjectMeta& object : *listed)
      if (auto done = take(object); !done) return std::unexpected(std::move(done.error()));

    // Planned after the loop, because seen_ is complete only then and repairs may have moved
    // entries to other keys.
    RemoteDeletionPlan plan = plan_remote_deletions(vault_.dir, manifest_, seen_);
    for (const std::string& note : plan.delete_notes) {
      remove_local_note(vault_.dir, note);
      log().info("notes: applied remote deletion", {log::kv("note", note)});
    }
    for (const std::string& key : plan.forget_keys) manifest_.entries.erase(key);
    if (!plan.delete_notes.empty()) log().info("notes: applied remote deletions", {log::kv("deleted", plan.delete_notes.size())});
    if (written_ > 0 || !plan.delete_notes.empty() || repaired_ > 0) {
      // A manifest that was missing or unreadable carries version 0, so the version is set before
      // saving.
      manifest_.version = 1;
      save_sync_manifest(vault_.dir, manifest_);
    }
    return written_ + plan.delete_notes.size();
  }

 private:
  // One listed object; an error ends the pull.
  Result<void> take(const object_store::ObjectMeta& object) {
    const std::string& key = object.key;
    if (!is_note_key(key)) return {};
    // Recorded before the checks below: an object that gets skipped still exists in the bucket,
    // and its note must not be taken for a remote deletion.
    seen_.insert(key);
    auto note_path = key_to_note_path(key);
    if (!note_path) {
      log().warn("notes: skipping S3 key with an undecodable or unsafe segment", {log::kv("key", key)});
      return {};
    }
    if (!note_path_stays_inside(vault_.dir, *note_path)) {
      log().warn("notes: skipping S3 key that escapes the vault", {log::kv("key", key)});
      return {};
    }
    // The key "Caf%25C3%25A9.md" decodes once to the path "Caf%C3%A9.md", whose full decoding is
    // "Café.md". If that note exists, the encoded one is removed from the bucket, the folder and
    // the manifest. This comes before the legacy repair, which would otherwise treat the key as a
    // note of its own.
    if (auto twin = over_encoded_canonical(vault_.dir, *note_path)) {
      auto removed = store_.remove(key);
      if (!removed) return failed(removed, fmt::format("S3 delete junk {}", key));
      remove_local_note(vault_.dir, *note_path);
      manifest_.entries.erase(key);
      log().info("notes: self-healed over-encoded duplicate", {log::kv("junk", *note_path), log::kv("canonical", *twin)});
      ++repaired_;
      return {};
    }
    const fs::path local_path = vault_.root / fs::path(*note_path);
    auto canonical = config::note_object_key(vault_.root, local_path);
    if (!canonical) {
      log().warn("notes: skipping S3 key that decodes to an invalid name", {log::kv("key", key)});
      return {};
    }
    std::optional<std::string> fetched;
    // A legacy key such as "Caf%C3%A9.md" names the note "Café.md", whose own key is unencoded, so
    // the two differ here.
    if (*canonical != key) {
      auto migrated = repair_legacy(object, *canonical);
      if (!migrated) return std::unexpected(std::move(migrated.error()));
      if (!*migrated) return {};  // a dropped duplicate
      fetched = std::move(**migrated);
    }
    return take_local(object, *note_path, local_path, *canonical, std::move(fetched));
  }

  // A legacy encoded key: dropped when the canonical object is as new (none), else moved to
  // the canonical key (its bytes).
  Result<std::optional<std::string>> repair_legacy(const object_store::ObjectMeta& object, const std::string& canonical) {
    auto head = store_.head(canonical);
    if (!head) return failed(head, fmt::format("S3 head {}", canonical));
    // On equal times the canonical object wins.
    if (*head && (*head)->last_modified >= object.last_modified) {
      auto removed = store_.remove(object.key);
      if (!removed) return failed(removed, fmt::format("S3 delete legacy {}", object.key));
      manifest_.entries.erase(object.key);
      log().info("notes: dropped legacy encoded duplicate", {log::kv("from", object.key), log::kv("to", canonical)});
      ++repaired_;
      return std::optional<std::string>();
    }
    auto got = store_.get(object.key);
    if (!got) return failed(got, fmt::format("S3 get legacy {}", object.key));
    if (!*got) return failf("S3 get legacy {}: the object is gone", object.key);
    // Stored under the new key before the old one is removed, so a failure between the two leaves
    // a duplicate and not a lost note.
    auto put = store_.put(canonical, (*got)->body);
    if (!put) return failed(put, fmt::format("S3 put migrated {}", canonical));
    auto removed = store_.remove(object.key);
    if (!removed) return failed(removed, fmt::format("S3 delete legacy {}", object.key));
    if (auto entry = manifest_.entries.find(object.key); entry != manifest_.entries.end()) {
      // The hash moves along unchanged: it still describes the last synced content, which
      // take_local replaces if it writes the note.
      std::string hash = std::move(entry->second);
      manifest_.entries.erase(entry);
      manifest_.entries[canonical] = std::move(hash);
    }
    // The listing is older than this object and may lack its key. Without this line the moved
    // manifest entry would count as vanished, and an unchanged local note would be deleted.
    seen_.insert(canonical);
    log().info("notes: migrated legacy encoded key to real name", {log::kv("from", object.key), log::kv("to", canonical)});
    ++repaired_;
    return std::optional<std::string>(std::move((*got)->body));
  }

  // Passes in order: a local file that is not a plain note is skipped, one at least as new as the
  // object is kept, and one with the same bytes is left untouched. Otherwise the note is written.
  // The time is that of the listed object, also when its bytes came through a migration.
  Result<void> take_local(const object_store::ObjectMeta& object, const std::string& note_path, const fs::path& local_path,
                          const std::string& canonical, std::optional<std::string> fetched) {
    auto local = open_plain_note(vault_.dir, note_path);
    if (!local) {
      log().warn("notes: skipping S3 key whose local copy is not a plain note",
                 {log::kv("key", object.key), log::kv("error", local.error().to_string())});
      return {};
    }
    if (*local && modified_time((*local)->meta) >= object.last_modified) return {};
    // Bytes from a migration are used as they are, which saves a second download.
    if (!fetched) {
      auto got = store_.get(canonical);
      if (!got) return failed(got, fmt::format("S3 get {}", canonical));
      if (!*got) return failf("S3 get {}: the object is gone", canonical);
      fetched = std::move((*got)->body);
    }
    if (*local)
      if (auto bytes = read_whole(**local); bytes && *bytes == *fetched) return {};
    if (auto written = scope::atomic_write_in_dir(vault_.dir, note_path, *fetched); !written)
      return failf("write {}: {}", local_path.string(), written.error().text);
    // Set after the write succeeded, so the manifest does not claim content that is not on disk.
    manifest_.entries[canonical] = content_hash(*fetched);
    ++written_;
    return {};
  }

  const notes::VaultRoot& vault_;
  const object_store::ObjectStore& store_;
  SyncManifest manifest_;
  std::set<std::string> seen_;
  std::size_t written_ = 0;
  // Not part of the returned count, since a repair alone need not change a note, but it does cause
  // the manifest to be saved.
  std::size_t repaired_ = 0;
};

}  // namespace

Result<std::size_t> pull_vault(const config::VaultSection& vault, Clock& clock) {
  auto folder = open_vault_folder(vault);
  if (!folder) return std::unexpected(std::move(folder.error()));
  sweep_stale_temp_files(folder->dir, "", system_now(clock));
  auto store = config::build_notes_s3_store(vault);
  if (!store) return std::unexpected(std::move(store.error()));
  // Pull holds references to the folder and the store, so both must live until run returns.
  return Pull(*folder, **store).run();
}

}  // namespace wendro::notes_sync
