/*
 * Gathers the agent records, the knowledge entries and the vaults' notes into one snapshot, and
 * also parses and fingerprints snapshots. A bad database row fails the whole build, while a note
 * that cannot be used is only left out. Everything is put in a fixed order before it is returned,
 * because the fingerprint is a hash of the serialised snapshot and the back-up run compares it to
 * detect change.
 */
#include "daemon/knowledge/backup/snapshot.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "daemon/config/vault_paths.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "daemon/db/knowledge/knowledge.hpp"
#include "daemon/knowledge/knowledge_backup_git.hpp"
#include "daemon/knowledge/log.hpp"
#include "protocol/rec/rec.hpp"
#include "util/crypto/hash.hpp"
#include "util/managed_scope/managed_scope.hpp"
#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace fs = std::filesystem;

namespace {

// Without this, a different row order from the database would change the fingerprint although the
// content is the same.
template <class T>
void sort_by_id(std::vector<T>& records) {
  std::ranges::stable_sort(records, {}, [](const T& r) { return r.id.to_string(); });
}

// Takes the loader's whole result, so the database call can be passed in directly and its error
// comes out unchanged. One unreadable row ends the read, so a back-up never silently lacks a
// record.
template <class T>
Result<std::vector<T>> read_records(Result<std::vector<json::Value>> rows, std::string_view what) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<T> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto record = rec::read<T>(row);
    if (!record) return failf("invalid stored {}: {}", what, record.error().to_string());
    out.push_back(std::move(*record));
  }
  return out;
}

Result<std::vector<AgentDocRecord>> stored_docs(db::Database& db) {
  auto rows = db::load_agent_docs(db);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<AgentDocRecord> out;
  for (const auto& row : *rows) {
    auto doc = db::agent_doc_record(row);
    if (!doc) return failf("invalid stored agent doc: {}", doc.error().to_string());
    out.push_back(std::move(*doc));
  }
  return out;
}

// The vault's notes, newest first while the shared budget lasts, then by path.
void collect_vault_notes(const config::VaultSection& vault, std::size_t& budget_used, std::vector<SnapshotNote>& out) {
  // A vault without a usable folder adds no notes and raises no error, so the other vaults are
  // still backed up.
  auto folder = config::notes_vaults_dir(vault);
  if (!folder) return;
  std::error_code ec;
  const fs::path canonical = fs::canonical(*folder, ec);
  if (ec || !fs::is_directory(canonical, ec)) return;
  auto dir = platform::ScopedDir::open_root(canonical);
  if (!dir) {
    knowledge_log().warn("knowledge backup: notes vault cannot be opened safely; leaving notes out",
                   {log::kv("vault", canonical.string()), log::kv("error", dir.error().to_string())});
    return;
  }
  std::vector<MarkdownFile> files;
  collect_markdown_files(*dir, "", files);
  // The budget is spent in this order, so when it runs short the most recently changed notes are
  // the ones kept.
  std::ranges::stable_sort(files, std::ranges::greater{}, &MarkdownFile::modified);
  std::vector<SnapshotNote> notes;
  for (const auto& file : files) {
    // Goes on instead of stopping: with 10 bytes left, a 12-byte note is passed over and an older
    // one of 8 bytes still fits.
    if (budget_used + file.size > kSnapshotNotesBudget) continue;
    const std::string relative = file.path.generic_string();
    auto read = scope::read_file_in_dir(*dir, relative, kSnapshotNoteLimit);
    // Notes are stored as JSON text, which cannot carry invalid UTF-8, so such a file is left out
    // along with unreadable and oversized ones.
    if (!read || !*read || (*read)->bytes.size() > kSnapshotNoteLimit || !text::is_valid_utf8((*read)->bytes)) continue;
    notes.push_back(SnapshotNote{vault.id, relative, std::move((*read)->bytes)});
    budget_used += file.size;
  }
  // Back to path order once the choice is made; otherwise touching a file without changing it
  // could reorder the notes and alter the fingerprint.
  std::ranges::sort(notes, {}, &SnapshotNote::path);
  std::ranges::move(notes, std::back_inserter(out));
}

}  // namespace

Result<KnowledgeSnapshot> build_knowledge_snapshot(db::Database& db, const std::vector<config::VaultSection>& vaults) {
  KnowledgeSnapshot snapshot{.version = kSnapshotVersion};
  auto docs = stored_docs(db);
  if (!docs) return std::unexpected(std::move(docs.error()));
  snapshot.agent_docs = std::move(*docs);
  auto assets = read_records<AgentAssetRecord>(db::load_agent_assets(db), "agent asset");
  if (!assets) return std::unexpected(std::move(assets.error()));
  snapshot.agent_assets = std::move(*assets);
  auto vars = db::load_agent_vars(db);
  if (!vars) return std::unexpected(std::move(vars.error()));
  // The store gives a record updated at the epoch while none was ever saved.
  if (vars->updated_at != Timestamp()) snapshot.agent_vars = std::move(*vars);
  auto entries = read_records<KnowledgeEntry>(db::list_knowledge_entries(db), "knowledge entry");
  if (!entries) return std::unexpected(std::move(entries.error()));
  snapshot.knowledge = std::move(*entries);
  sort_by_id(snapshot.agent_docs);
  sort_by_id(snapshot.agent_assets);
  sort_by_id(snapshot.knowledge);
  snapshot.created_at = Timestamp::now();
  // One budget for all vaults, spent in the order given, so a large early vault leaves less room
  // for the later ones.
  std::size_t budget_used = 0;
  for (const auto& vault : vaults) collect_vault_notes(vault, budget_used, snapshot.notes);
  return snapshot;
}

Result<KnowledgeSnapshot> parse_knowledge_snapshot(std::string_view bytes) {
  auto snapshot = rec::read_text<KnowledgeSnapshot>(bytes);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()).context("backup is not a Wendro knowledge snapshot"));
  // Checked only after the text was read as a snapshot, so a newer format that no longer parses
  // gives the error above instead.
  if (snapshot->version >= 2) return failf("backup format {} is newer than this daemon understands", snapshot->version);
  return snapshot;
}

// Works on its own copy, so clearing the time does not touch the caller's snapshot. Without the
// clearing, two snapshots of the same content taken at different times would never match.
std::string snapshot_fingerprint(KnowledgeSnapshot snapshot) {
  snapshot.created_at = Timestamp();
  return crypto::sha256_hex(crypto::as_bytes(rec::to_json(snapshot)));
}

}  // namespace wendro::knowledge
