/*
 * Writes a snapshot back into the database and the vault folders. Records go first, each stored
 * and then announced, and notes follow, grouped by vault so that each folder is opened once. Both
 * steps run in one piece of off-loop work and share a single restore time. There is no rollback:
 * the first error ends the work, and whatever was stored or written by then remains. Note paths
 * come from the snapshot, so each is checked before a file is touched.
 */
#include "daemon/knowledge/backup/restore.hpp"

#include <map>
#include <ranges>

#include <fmt/format.h>

#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "daemon/knowledge/backup/backup_run.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/entries.hpp"
#include "daemon/notes_sync/uploads.hpp"
#include "daemon/notes_sync/vault_folder.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/peer_message/replication_agent_config.hpp"
#include "protocol/rec/rec.hpp"
#include "util/managed_scope/managed_scope.hpp"

namespace wendro::knowledge {

namespace asio = boost::asio;
namespace pm = peer_message;

namespace {

// Lets a finished `Error` be returned as briefly as a text. This overload would hide
// `wendro::fail` from the code below, so the using line brings that one back beside it.
std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
using wendro::fail;

// Stores the records in the snapshot's order, each told to the peers before the next.
Result<std::size_t> restore_records(const KnowledgeServices& services, KnowledgeSnapshot& snapshot, Timestamp now) {
  db::Database& db = *services.db;
  std::size_t records = 0;
  for (auto& doc : snapshot.agent_docs) {
    // `now` is read once by `restore_snapshot`, so all records of one restore carry the same
    // change time, whatever the snapshot held.
    doc.updated_at = now;
    if (auto r = db::upsert_agent_doc(db, db::agent_doc_row(doc)); !r) return fail(std::move(r.error()).context("failed to upsert agent doc"));
    // Sent only after the store succeeded, so peers do not hear of a document this node failed to
    // keep.
    gossip_if_clustered(services, PeerMessage::make(pm::AgentDocUpserted{doc}));
    ++records;
  }
  for (auto& asset : snapshot.agent_assets) {
    asset.updated_at = now;
    if (auto r = db::save_agent_asset(db, asset); !r) return fail(std::move(r.error()).context("failed to upsert agent asset"));
    gossip_if_clustered(services, PeerMessage::make(pm::AgentAssetUpserted{asset}));
    ++records;
  }
  // Absent when no variables had been saved at the time of the snapshot; the variables stored on
  // this node then stay as they are.
  if (snapshot.agent_vars) {
    snapshot.agent_vars->updated_at = now;
    if (auto r = db::save_agent_vars(db, *snapshot.agent_vars); !r) return fail(std::move(r.error()).context("failed to save agent vars"));
    gossip_if_clustered(services, PeerMessage::make(pm::AgentVarsUpdated{*snapshot.agent_vars}));
    ++records;
  }
  // The validator yields a value when it refuses an entry. A refused memory entry is neither
  // stored, published nor counted, and the loop goes on with the next one.
  for (auto& entry : snapshot.knowledge) {
    // Memory entries become files in repositories: one that would be refused on save is passed
    // over. Lessons are restored as they were kept.
    if (entry.kind == KnowledgeKind::Memory &&
        db::validate_knowledge_entry({.name = entry.name, .body = entry.body, .memory = true, .repo = entry.repo,
                                      .deleted = entry.deleted}))
      continue;
    entry.updated_at = now;
    if (auto r = db::upsert_knowledge(db, rec::to_value(entry)); !r) return fail(std::move(r.error()).context("failed to upsert knowledge"));
    publish_knowledge_entry(services, entry);
    ++records;
  }
  return records;
}

// Writes one vault's notes; an upload's failure is logged by the upload itself.
Result<std::size_t> restore_vault_notes(const KnowledgeServices& services, const config::VaultSection& vault,
                                        const std::vector<const SnapshotNote*>& notes) {
  auto opened = notes_sync::open_vault_folder(vault);
  if (!opened) return std::unexpected(std::move(opened.error()));
  // The same bucket conditions as in `first_synced_vault`; a vault that fails them still gets its
  // notes written, only without an upload.
  const bool syncs = vault.enabled && vault.bucket && !vault.bucket->empty();
  std::size_t changed = 0;
  for (const SnapshotNote* note : notes) {
    // Serves as the check of the path and as the name for the upload. The write itself uses the
    // relative path through the open folder handle. A refused path drops that one note and does
    // not fail the restore.
    auto full_path = restore_note_path(opened->root, note->path);
    if (!full_path) continue;
    auto written = restore_note_file(opened->dir, note->path, note->content);
    if (!written) return std::unexpected(std::move(written.error()));
    // Skipping here keeps an equal note out of both the upload and the count, so restoring the
    // same snapshot twice reports no changed notes the second time.
    if (*written == RestoredNote::unchanged) continue;
    if (syncs && services.config) notes_sync::push_note(*services.config, vault.id, *full_path);
    ++changed;
  }
  return changed;
}

// Sorts the notes into groups by vault before any folder is opened. A note without a vault id goes
// to the first vault kept here; when none is kept, every group ends in the warning below.
Result<std::size_t> restore_notes(const KnowledgeServices& services, const KnowledgeSnapshot& snapshot) {
  const auto vaults = kept_vaults(services);
  // The pointers refer into `snapshot.notes`, which must not be resized or moved while the groups
  // are in use.
  std::map<std::string, std::vector<const SnapshotNote*>> groups;  // by vault id, in byte order
  for (const auto& note : snapshot.notes) {
    std::string id = !note.vault_id.empty() ? note.vault_id : (vaults.empty() ? std::string() : vaults.front().id);
    groups[std::move(id)].push_back(&note);
  }
  std::size_t changed = 0;
  for (const auto& [id, notes] : groups) {
    auto vault = std::ranges::find(vaults, id, &config::VaultSection::id);
    if (vault == vaults.end()) {
      knowledge_log().warn("restore: skipping notes of a vault this node does not keep",
                           {log::kv("vault", id), log::kv("count", notes.size())});
      continue;
    }
    auto written = restore_vault_notes(services, *vault, notes);
    if (!written) return std::unexpected(std::move(written.error()));
    changed += *written;
  }
  return changed;
}

}  // namespace

std::optional<std::filesystem::path> restore_note_path(const std::filesystem::path& vault_folder, std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::string_view last;
  for (auto part : path | std::views::split('/')) {
    std::string_view name(part.begin(), part.end());
    // Splitting leaves an empty part for a leading, doubled or trailing slash, so "/a.md",
    // "a//b.md" and "a/" all fail here.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    for (unsigned char c : name)
      if (c < 0x20 || c == 0x7f) return std::nullopt;
    last = name;
  }
  // The size test refuses a bare ".md", which has three characters, while "a.md" passes. The
  // ending is compared with letter case, so "a.MD" is refused.
  if (last.size() <= 3 || !last.ends_with(".md")) return std::nullopt;
  return scope::join_slash_path(vault_folder, path);
}

Result<RestoredNote> restore_note_file(const platform::ScopedDir& vault, std::string_view path, std::string_view bytes) {
  // The new size is a sufficient read limit, since a longer file cannot be equal to `bytes`.
  auto existing = scope::read_file_in_dir(vault, path, bytes.size());
  if (existing && *existing && (*existing)->bytes == bytes) return RestoredNote::unchanged;
  // A missing file is the normal case and is not logged. Any other read error is logged and the
  // note is then replaced.
  if (!existing && !existing.error().not_found())
    knowledge_log().debug("restore: replacing an unreadable note", {log::kv("note", path), log::kv("error", existing.error().text)});
  auto failed = [&](const std::string& why) { return failf("cannot restore note {}: {}", path, why); };
  const auto slash = path.rfind('/');
  // A note at the top of the vault has no slash and needs no folders; for "a/b/c.md" the folders
  // "a/b" are made, because the write needs them.
  if (slash != std::string_view::npos)
    if (auto made = scope::create_dirs_in_scope(vault, path.substr(0, slash)); !made) return failed(made.error().text);
  if (auto written = scope::atomic_write_in_dir(vault, path, bytes, {.mode = 0644}); !written) return failed(written.error().text);
  return RestoredNote::written;
}

// Takes the snapshot by value: the coroutine owns it across its suspension, and the restore
// overwrites the change times in it.
asio::awaitable<Result<RestoreCounts>> restore_snapshot(const KnowledgeServices& services, KnowledgeSnapshot snapshot) {
  if (!services.db) co_return fail("no database on this node");
  // Tested before the first write, so a snapshot in an unknown newer format changes nothing on
  // this node.
  if (snapshot.version >= 2) co_return fail("this backup was made by a newer Wendro; update this node first");
  const Timestamp now = services.now();
  auto restored = co_await off_loop(services, [&]() -> Result<RestoreCounts> {
    auto records = restore_records(services, snapshot, now);
    if (!records) return std::unexpected(std::move(records.error()));
    auto notes = restore_notes(services, snapshot);
    if (!notes) return std::unexpected(std::move(notes.error()));
    return RestoreCounts{*records, *notes};
  });
  if (restored && services.knowledge_changed) services.knowledge_changed();
  co_return restored;
}

}  // namespace wendro::knowledge
