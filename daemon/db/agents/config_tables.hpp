#pragma once
// db/agent_docs, db/agent_vars and db/agent_assets: the agent configuration's documents,
// its variables record, the files it applied, and its assets (skills, agents, commands).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/tables/row_readers.hpp"
#include "daemon/db/schema/legacy_records.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "util/json/value.hpp"

namespace wendro::db {

Result<std::optional<AgentDocRow>> load_agent_doc(Database& db, std::string_view id);
Result<std::vector<AgentDocRow>> load_agent_docs(Database& db);
// Last write wins; a new row gets empty legacy body columns.
Result<void> upsert_agent_doc(Database& db, const AgentDocRow& doc);
Result<void> delete_agent_doc(Database& db, std::string_view id);

inline constexpr const char* AGENT_VARS_ID = "a9e70a25-4d0c-4a9e-b0c1-a9e70a254d0c";
// The stored variables record; the default record (nothing set, updated at the epoch) while
// none is stored. A stored text that does not read as the record is an error.
Result<AgentVarsRecord> load_agent_vars(Database& db);
Result<void> save_agent_vars(Database& db, const AgentVarsRecord& vars);

Result<std::optional<std::string>> load_applied_hash(Database& db, std::string_view scope, std::string_view user,
                                                     std::string_view abs_path);
// (path, hash) in byte order of the path.
Result<std::vector<std::pair<std::string, std::string>>> list_applied_files(Database& db, std::string_view scope,
                                                                            std::string_view user);
Result<void> record_applied_agent_file(Database& db, std::string_view scope, std::string_view user,
                                       std::string_view abs_path, std::string_view hash);
Result<void> forget_applied_file(Database& db, std::string_view scope, std::string_view user,
                                 std::string_view abs_path);

// Asset records as JSON; `row.record` is the whole record, whose "deleted" flag marks a tombstone.
// A record is written, and read back, only when it reads as an `AgentAssetRecord`.
Result<std::optional<json::Value>> load_agent_asset(Database& db, std::string_view id);
Result<void> upsert_agent_asset(Database& db, const AgentAssetRow& row);
// By kind, then name; with and without tombstones.
Result<std::vector<json::Value>> load_all_agent_assets(Database& db);
Result<std::vector<json::Value>> load_agent_assets(Database& db);
// User scope when project_id is none; read through the read-only connection.
Result<std::vector<json::Value>> query_scope_agent_assets(Database& db, const std::optional<std::string>& project_id);
Result<std::vector<json::Value>> load_scope_agent_assets(Database& db, const std::optional<std::string>& project_id);

}  // namespace wendro::db
