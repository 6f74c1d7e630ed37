#pragma once
// db/knowledge: lessons and memories as JSON records with a last-writer-wins rule, the
// mirrored files that belong to them, and the checks an entry passes before it is kept.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

Result<std::optional<json::Value>> get_knowledge_entry(Database& db, std::string_view id);
// Whether the row was written: false when the stored copy is newer.
Result<bool> upsert_knowledge(Database& db, const json::Value& entry);
// Oldest update first.
Result<std::vector<json::Value>> list_knowledge_entries(Database& db);

// (entry id, hash) of a mirrored file.
Result<std::optional<std::pair<std::string, std::string>>> get_knowledge_file(Database& db, std::string_view path);
Result<void> delete_knowledge_file(Database& db, std::string_view path);
Result<void> upsert_knowledge_file(Database& db, std::string_view path, std::string_view entry_id,
                                   std::string_view hash);

// A file of a memory folder that the mirror keeps: "*.md" of 3 to 200 bytes, not the index
// "MEMORY.md", not hidden, with no separator and no "..".
bool is_memory_file_name(std::string_view name);
// The text holds one of the fixed prefixes of private keys and well-known service tokens.
bool looks_like_secret(std::string_view text);

struct KnowledgeEntryCheck {
  std::string name, body;
  bool memory = false;
  std::optional<std::string> repo;
  bool deleted = false;
};
// None when the entry may be kept and replicated, else why not.
std::optional<std::string> validate_knowledge_entry(const KnowledgeEntryCheck& entry);

}  // namespace wendro::db
