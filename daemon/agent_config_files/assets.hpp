#pragma once
// Agent assets on this node for one account: where each selected tool reads a skill, an agent
// definition or a command, the files the asset renders to for that tool, how each file stands
// against them, and applying: writing what may be written, adopting files that already match,
// refusing edited or foreign ones without overwrite. One real file reached by two tools with
// different contents blocks the later one.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/agent_config_files/tool_files.hpp"
#include "protocol/agent_config/agent_assets.hpp"

namespace wendro::daemon::agent_config_files {

struct AssetFilePlan {
  AgentAssetFileStatus status;
  bool binary = false;
};

// One asset for one tool.
struct AgentAssetPlan {
  std::string tool_label;
  std::string display_name;  // the tool label and the asset name
  std::optional<ScopedToolPath> where;  // the skill folder or the single file
  AgentFileState state = AgentFileState::Unsupported;
  std::optional<std::string> detail;
  std::optional<std::string> blocked;
  std::vector<AssetFilePlan> files;
};

// Real file -> (display name of its first claimant, expected text), over one planning pass.
using ClaimedFiles = std::map<std::filesystem::path, std::pair<std::string, std::string>>;

AgentAssetPlan plan_agent_asset(db::Database& db, const AgentFileEnv& env, const AgentAssetRecord& asset,
                                std::string_view tool_key, ClaimedFiles& claimed);

// One item per (asset, selected tool): assets in order, tools in the asset's order.
std::vector<AgentAssetStatusItem> list_agent_asset_statuses(db::Database& db, const AgentFileEnv& env,
                                                            const std::vector<AgentAssetRecord>& assets);

// The assets, all of the env's scope, written where the gate allows. Never stops early.
std::vector<AgentApplyResult> apply_agent_assets(db::Database& db, const AgentFileEnv& env,
                                                 const std::vector<AgentAssetRecord>& assets, bool overwrite);

// The skills, agent definitions and commands already in the scope's tool folders (and the
// tools' older places), in tool order, at most 1000: each in the stored form (agent files and
// TOML commands converted back, commands as "{name}.md"), its texts with this account's paths
// as variables when any were found. A tool not set up for the user is skipped.
std::vector<DiscoveredAgentAsset> discover_agent_assets(const AgentFileEnv& env);

// The files this system wrote earlier in the scope for the env's account that neither the
// document nor any of the assets targets now, unchanged since written; with `remove` they are
// deleted and their applied-log rows dropped (an edited or missing file only loses its row).
// Errors: "fix the render error in {} first", "failed to read the applied log: {}", "cannot
// place {} under a managed root", "failed to delete {}: {}", "failed to update the applied log: {}".
std::expected<std::vector<std::string>, std::string> prune_applied_files(db::Database& db, const AgentFileEnv& env,
                                                                         const AgentDocScope& scope,
                                                                         const std::optional<AgentDocRecord>& doc,
                                                                         const std::vector<AgentAssetRecord>& assets,
                                                                         bool remove);

}  // namespace wendro::daemon::agent_config_files
