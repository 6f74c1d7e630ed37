#include "daemon/db/knowledge/knowledge.hpp"

#include "daemon/db/engine/ids.hpp"
#include "daemon/db/engine/json_text.hpp"
#include "daemon/db/engine/tables/record_rows.hpp"
#include "daemon/db/engine/tables/row_columns.hpp"
#include "daemon/db/engine/statements.hpp"
#include "daemon/db/engine/time_text.hpp"
#include "util/text/ascii.hpp"

namespace wendro::db {

namespace {

constexpr const char* kBadEntry = "invalid knowledge entry JSON";

}  // namespace

bool is_memory_file_name(std::string_view n) {
  return n.size() >= 3 && n.ends_with(".md") && n.size() <= 200 && n != "MEMORY.md" && !n.starts_with('.') &&
         n.find_first_of("/\\") == std::string_view::npos && n.find("..") == std::string_view::npos;
}

// Fixed prefixes of private keys and of well-known service tokens.
bool looks_like_secret(std::string_view body) {
  static constexpr std::string_view kMarkers[] = {"-----BEGIN ", "sk-ant-", "sk-proj-", "ghp_",
                                                  "github_pat_", "xoxb-",   "AKIA",     "AIza"};
  for (auto m : kMarkers)
    if (body.find(m) != std::string_view::npos) return true;
  return false;
}

Result<std::optional<json::Value>> get_knowledge_entry(Database& db, std::string_view id) {
  return query_record(db.writer(), "SELECT record FROM knowledge WHERE id = ?1", id, kBadEntry);
}

Result<bool> upsert_knowledge(Database& db, const json::Value& entry) {
  auto guard = lock_db(db.writer());
  if (!guard) return pass_error(guard);
  std::string id = canonical_uuid(text_member(entry, "id"));
  auto updated = parse_time(text_member(entry, "updated_at"));
  if (id.empty() || !updated) return fail("the knowledge entry lacks its id or update time");
  auto st = guard->conn().prepare(
      "INSERT INTO knowledge (id, record, updated_at) VALUES (?1, ?2, ?3) ON CONFLICT(id) DO UPDATE SET"
      " record = excluded.record, updated_at = excluded.updated_at WHERE excluded.updated_at >= knowledge.updated_at");
  if (!st) return pass_error(st);
  st->bind(1, id).bind(2, json::to_compact(entry)).bind(3, format_time_micros(*updated));
  if (auto r = st->run(); !r) return pass_error(r);
  return guard->conn().changes() > 0;
}

Result<std::vector<json::Value>> list_knowledge_entries(Database& db) {
  return query_records(db.writer(), "SELECT record FROM knowledge ORDER BY updated_at", kBadEntry);
}

Result<std::optional<std::pair<std::string, std::string>>> get_knowledge_file(Database& db, std::string_view path) {
  return query_first_row(db.writer(), "SELECT entry_id, hash FROM knowledge_files WHERE path = ?1", path, nullptr,
                         [](const Statement& st) -> Result<TextPair> {
                           auto row = read_text_pair(st);
                           if (!row) return pass_error(row);
                           auto id = stored_uuid(row->first, "invalid entry id");
                           if (!id) return pass_error(id);
                           return TextPair{std::move(*id), std::move(row->second)};
                         });
}

Result<void> delete_knowledge_file(Database& db, std::string_view path) {
  return run_locked(db.writer(), "DELETE FROM knowledge_files WHERE path = ?1", nullptr,
                    [&](Statement& s) { s.bind(1, path); });
}

Result<void> upsert_knowledge_file(Database& db, std::string_view path, std::string_view entry_id,
                                   std::string_view hash) {
  return run_locked(
      db.writer(),
      "INSERT INTO knowledge_files (path, entry_id, hash) VALUES (?1, ?2, ?3) ON CONFLICT(path) DO UPDATE SET"
      " entry_id = excluded.entry_id, hash = excluded.hash",
      nullptr, [&](Statement& s) { s.bind(1, path).bind(2, entry_id).bind(3, hash); });
}

std::optional<std::string> validate_knowledge_entry(const KnowledgeEntryCheck& e) {
  if (text::trim_space(e.name).empty()) return "a lesson or memory needs a name";
  if (e.name.size() > 200) return "name exceeds 200 characters";
  if (e.body.size() > 65536) return "body exceeds 65536 bytes";
  if (e.memory) {
    if (!e.repo) return "a memory entry belongs to a repository";
    if (!is_memory_file_name(e.name)) return "a memory name is a plain .md file name";
  }
  if (!e.deleted && looks_like_secret(e.body)) return "this looks like it contains a secret; Wendro will not replicate it";
  return std::nullopt;
}

}  // namespace wendro::db
