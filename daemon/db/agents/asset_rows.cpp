/*
 * Turns an asset record into the flat row of the asset table and hands it to the overload that
 * writes rows. The variant that takes a database only adds the writer's lock around the same path,
 * so both store identical columns.
 */
#include "daemon/db/agents/asset_rows.hpp"

#include <variant>

#include "daemon/db/schema/legacy_records.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::db {

Result<void> upsert_agent_asset_row(Connection& c, const AgentAssetRecord& asset) {
  auto record = rec::try_to_json(asset);
  if (!record) return std::unexpected(std::move(record.error()).context("failed to serialize agent asset"));
  // Null for a scope that is not a project; the row then carries no project id.
  const auto* project = std::get_if<AgentDocScope::Project>(&asset.scope.v);
  return upsert_agent_asset_row(
      c, AgentAssetRow{.id = asset.id.to_string(),
                       .project_id = project ? std::optional<std::string>(project->project_id.to_string()) : std::nullopt,
                       .kind = std::string(rec::enum_name(asset.kind)),
                       .name = asset.name,
                       .record = std::move(*record),
                       .updated_at = asset.updated_at});
}

Result<void> save_agent_asset(Database& db, const AgentAssetRecord& asset) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  return upsert_agent_asset_row(guard->conn(), asset);
}

}  // namespace wendro::db
