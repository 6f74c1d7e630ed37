#pragma once
// Record conversions that the schema steps apply to data written by older builds.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/db/engine/sql.hpp"
#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace wendro::db {

// A document target of the older form: one body per tool.
struct LegacyDocTarget {
  std::string key;
  std::string content;  // missing reads as empty
  bool enabled = false;  // missing reads as false
};

// A document target of the current form.
struct AgentDocTarget {
  std::string key;
  std::string mode;  // "shared", "overlay" or "custom"
  std::string content;
  bool enabled = false;
};

// A JSON array of legacy targets; members other than key, content and enabled are ignored.
Result<std::vector<LegacyDocTarget>> parse_legacy_doc_targets(std::string_view json);
// Chooses the body most targets share (enabled ones weigh 2, disabled 1, first seen wins a
// tie) and turns every target into "shared" (empty content) or "custom" (its own content).
std::pair<std::string, std::vector<AgentDocTarget>> migrate_legacy_doc_targets(const std::vector<LegacyDocTarget>& targets);
// JSON array with members key, mode, content, enabled, applies_to (empty).
std::string write_agent_doc_targets(const std::vector<AgentDocTarget>& targets);

// One file of the older asset table, after its scope and kind were checked.
struct LegacyAsset {
  std::optional<std::string> project_id;  // project scope when set, else user scope
  std::string kind;                       // "skill", "agent" or "command"
  std::string rel_path;
  std::string content;
  Timestamp created_at;
  Timestamp updated_at;
};

// One row of agent_assets.
struct AgentAssetRow {
  std::string id;
  std::optional<std::string> project_id;  // project scope when set
  std::string kind;
  std::string name;
  std::string record;  // the asset record's JSON
  Timestamp updated_at;
};

// The placement of legacy asset files into asset records belongs to the agent
// configuration module, which installs its converter at start-up. Without one, a store that
// still holds legacy asset files refuses to migrate rather than lose them.
using LegacyAssetConverter = std::function<Result<std::vector<AgentAssetRow>>(const std::vector<LegacyAsset>&)>;
void set_legacy_asset_converter(LegacyAssetConverter converter);
Result<std::vector<AgentAssetRow>> legacy_assets_to_records(const std::vector<LegacyAsset>& assets);

// Last-write-wins upsert of one asset row on an already locked connection.
Result<void> upsert_agent_asset_row(Connection& c, const AgentAssetRow& row);

}  // namespace wendro::db
