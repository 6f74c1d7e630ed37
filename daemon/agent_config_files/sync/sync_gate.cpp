#include "daemon/agent_config_files/sync/sync_gate.hpp"

#include <fmt/format.h>

#include "daemon/agent_config_files/sync/file_checks.hpp"
#include "daemon/agent_config_files/sync/tree_fingerprint.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/rec/rec.hpp"
#include "util/json/writer.hpp"

namespace wendro::daemon::agent_config_files {

namespace fs = std::filesystem;

namespace {

std::optional<std::string_view> kind_folder(const CodingToolRow& tool, AgentAssetKind kind, bool project) {
  switch (kind) {
    case AgentAssetKind::Skill: return project ? tool.project_skills : tool.user_skills;
    case AgentAssetKind::Agent: return project ? tool.project_agents : tool.user_agents;
    case AgentAssetKind::Command: return project ? tool.project_commands : tool.user_commands;
  }
  return std::nullopt;
}

// The tool's part: its key, its user folder, its instruction file, its asset folders and its
// older places, each walked. False when a walk hit a limit.
bool fingerprint_tool(TreeFingerprint& fp, const AgentFileEnv& env, const CodingToolRow& tool) {
  const bool project = env.project_scope;
  fingerprint_bytes(fp, tool.key);
  if (auto folder = tool_user_dir(env, tool)) fingerprint_path(fp, *folder);
  else fingerprint_bytes(fp, "absent");
  const auto& instructions = project ? tool.project_instructions : tool.user_instructions;
  std::optional<ScopedToolPath> file;
  if (instructions) file = tool_scope_path(env, tool, *instructions);
  if (file) fingerprint_path(fp, file->path);
  else fingerprint_bytes(fp, "absent");
  for (const auto kind : {AgentAssetKind::Skill, AgentAssetKind::Agent, AgentAssetKind::Command})
    if (auto folder = kind_folder(tool, kind, project))
      if (auto where = tool_scope_path(env, tool, *folder))
        if (!fingerprint_tree(fp, where->path)) return false;
  for (const auto& legacy : tool.legacy)
    if ((legacy.level == ToolLevel::Project) == project)
      if (auto where = tool_scope_path(env, tool, legacy.path))
        if (!fingerprint_tree(fp, where->path)) return false;
  return true;
}

}  // namespace

std::optional<SyncFingerprint> agent_sync_fingerprint(db::Database& db, const AgentSyncContext& ctx, bool two_way) {
  const auto& env = ctx.files;
  TreeFingerprint fp;
  fingerprint_bytes(fp, two_way ? "two_way" : "receive_only");
  for (const auto& [name, value] : env.env) {
    fingerprint_bytes(fp, name);
    fingerprint_bytes(fp, value);
  }
  auto assets = db::query_scope_agent_assets(db, std::nullopt);
  if (!assets) return std::nullopt;
  for (const auto& row : *assets) fingerprint_bytes(fp, json::to_canonical(row));
  auto doc = db::load_agent_doc(db, kUserAgentDocId.to_string());
  if (!doc) return std::nullopt;
  if (*doc) {
    auto record = db::agent_doc_record(**doc);
    if (!record) return std::nullopt;
    fingerprint_bytes(fp, rec::to_json(*record));
  } else {
    fingerprint_bytes(fp, "null");
  }
  auto applied = db::list_applied_files(db, "user", env.context.user);
  if (!applied) return std::nullopt;
  for (const auto& [path, hash] : *applied) {
    fingerprint_bytes(fp, hash);
    fingerprint_path(fp, path);
  }
  for (const auto& tool : coding_tools()) {
    if (!env.project_scope && !tool.user_folder) continue;
    if (!fingerprint_tool(fp, env, tool)) return std::nullopt;
  }
  return SyncFingerprint{fp.hash.finish(), fp.newest};
}

AgentSyncOutcome sync_with_cache(db::Database& db, const AgentSyncContext& ctx, PendingDeletions& pending,
                                 std::optional<AgentSyncCache>& cache, Timestamp now, bool two_way) {
  const auto fingerprint = agent_sync_fingerprint(db, ctx, two_way);
  if (fingerprint && cache && cache->fingerprint == fingerprint->digest)
    return {.check = cache->check, .asset_records = {}, .document = std::nullopt, .quiet = false, .unchanged = true};
  auto outcome = agent_sync_pass(db, ctx, pending, now, two_way);
  const bool settled = fingerprint && (!fingerprint->newest || *fingerprint->newest <= seconds_before(now, kTooFreshSeconds));
  if (outcome.quiet && pending.empty() && settled)
    cache = AgentSyncCache{fingerprint->digest, outcome.check};
  else
    cache.reset();
  return outcome;
}

AgentSyncOutcome run_agent_sync(db::Database& db, const AgentSyncContext& ctx, bool two_way) {
  // Always in this order; a lock is never left poisoned here, as a pass that throws unwinds it.
  static std::mutex pending_lock;
  static std::mutex cache_lock;
  static PendingDeletions pending;
  static std::optional<AgentSyncCache> cache;
  std::lock_guard first(pending_lock);
  std::lock_guard second(cache_lock);
  return sync_with_cache(db, ctx, pending, cache, Timestamp::now(), two_way);
}

}  // namespace wendro::daemon::agent_config_files
