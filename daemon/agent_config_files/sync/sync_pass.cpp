#include "daemon/agent_config_files/sync/sync_pass.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/agent_config_files/assets.hpp"
#include "daemon/agent_config_files/doc_requests.hpp"
#include "daemon/agent_config_files/doc_targets.hpp"
#include "daemon/agent_config_files/sync/capture.hpp"
#include "daemon/agent_config_files/sync/file_checks.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/asset_rows.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent_config_files {

namespace {

const Log& sync_log() {
  static const Log l("wendro_daemon::agent_config::sync");
  return l;
}

const AgentDocScope kUserScope{AgentDocScope::User{}};

bool writable(AgentFileState s) {
  return s == AgentFileState::Missing || s == AgentFileState::InSync || s == AgentFileState::Outdated ||
         s == AgentFileState::LocalEdit || s == AgentFileState::Diverged;
}

bool any_diverged(const std::vector<AgentAssetFileStatus>& files) {
  return std::ranges::any_of(files, [](const AgentAssetFileStatus& f) { return f.state == AgentFileState::Diverged; });
}

// What a node that only receives makes of a verdict: it never takes an edit in.
FileVerdict receive_only(FileVerdict v, bool diverged) {
  switch (v.kind) {
    case VerdictKind::Capture:
    case VerdictKind::Review: return {VerdictKind::Review, "edited on this node, which only receives", v.modified};
    case VerdictKind::Outdated:
      if (diverged) return {VerdictKind::Review, "not written by Wendro, and this node only receives", v.modified};
      return v;
    case VerdictKind::Deleted: return {VerdictKind::Nothing, {}, v.modified};
    default: return v;
  }
}

void count_results(const std::vector<AgentApplyResult>& results, SyncLists& lists) {
  for (const auto& r : results) {
    if (r.written) ++lists.files_written;
    if (r.error) lists.errors.push_back(fmt::format("{}: {}", r.abs_path, *r.error));
  }
}

void log_captured_file(db::Database& db, const AgentFileEnv& env, const std::string& path, const std::string& expected) {
  if (auto r = db::record_applied_agent_file(db, "user", env.context.user, path, sha256_text(expected)); !r)
    sync_log().warn("agent sync: failed to record a captured file", {kv("path", path), kv("error", r.error().to_string())});
}

// The tools' copies of what capture took in now hold the records' own text: they count as
// written by this system, so the next pass does not see them as edits.
void record_captured_sources(db::Database& db, const AgentFileEnv& env, const std::vector<AgentAssetRecord>& assets,
                             const std::vector<AgentAssetRecord>& captured, const std::optional<AgentDocRecord>& doc) {
  std::set<Uuid> ids;
  for (const auto& a : captured) ids.insert(a.id);
  std::vector<AgentAssetRecord> changed;
  for (const auto& a : assets)
    if (ids.contains(a.id)) changed.push_back(a);
  for (const auto& item : list_agent_asset_statuses(db, env, changed))
    for (const auto& f : item.files)
      if (f.state == AgentFileState::InSync && f.expected) log_captured_file(db, env, f.abs_path, *f.expected);
  if (doc)
    for (const auto& t : list_agent_doc_statuses(db, env, *doc))
      if (t.state == AgentFileState::InSync && t.expected) log_captured_file(db, env, t.abs_path, *t.expected);
}

const DiscoveredAgentAsset* own_copy(const std::vector<DiscoveredAgentAsset>& copies, const AgentAssetStatusItem& app) {
  for (const auto& c : copies)
    if (c.kind == app.kind && c.name == app.name && c.provider == app.provider && !c.legacy && !c.symlink_target) return &c;
  return nullptr;
}

void write_assets(db::Database& db, const AgentFileEnv& env, const std::vector<AgentAssetRecord>& assets,
                  const std::vector<DiscoveredAgentAsset>& copies, Timestamp now, bool two_way, SyncLists& lists) {
  std::set<std::pair<Uuid, std::string>> skip;
  for (const auto& app : list_agent_asset_statuses(db, env, assets)) {
    const std::pair<Uuid, std::string> pair{app.id, app.provider};
    if (app.apply_blocked_reason) {
      skip.insert(pair);
      continue;
    }
    auto asset = std::ranges::find_if(assets, [&](const AgentAssetRecord& a) { return a.id == app.id; });
    if (asset == assets.end()) continue;
    const auto* copy = own_copy(copies, app);
    const auto latest = copy ? latest_file_time(env, *copy, app.files) : std::nullopt;
    auto verdict = classify_asset(db, env, *asset, app, copy, latest, now);
    if (!two_way) verdict = receive_only(std::move(verdict), any_diverged(app.files));
    const auto label = asset_label(asset->kind, asset->name);
    switch (verdict.kind) {
      case VerdictKind::Nothing: continue;
      case VerdictKind::Review:
        lists.needs_review.push_back(fmt::format("{} for {}: {}", label, app.provider, verdict.reason));
        break;
      case VerdictKind::Outdated: {
        std::optional<std::string> refused;
        for (const auto& f : app.files)
          if (f.state == AgentFileState::LocalEdit || f.state == AgentFileState::Diverged)
            if (auto why = keep_replaced_copy(env, f.abs_path); why && !refused) refused = std::move(why);
        if (refused) {
          lists.needs_review.push_back(fmt::format("{} for {}: {}", label, app.provider, *refused));
          break;
        }
        AgentAssetRecord alone = *asset;
        alone.providers = {app.provider};
        count_results(apply_agent_assets(db, env, {alone}, true), lists);
        break;
      }
      default: break;  // an edit to take later, a deletion waiting, too fresh to judge
    }
    skip.insert(pair);
  }
  std::vector<AgentAssetRecord> general;
  for (auto asset : assets) {
    std::erase_if(asset.providers, [&](const std::string& tool) { return skip.contains({asset.id, tool}); });
    if (!asset.providers.empty()) general.push_back(std::move(asset));
  }
  count_results(apply_agent_assets(db, env, general, false), lists);
}

void write_instructions(db::Database& db, const AgentFileEnv& env, const AgentDocRecord& doc, Timestamp now, bool two_way,
                        SyncLists& lists) {
  std::vector<std::string> normal;
  for (const auto& status : list_agent_doc_statuses(db, env, doc)) {
    if (!status.enabled) continue;
    auto verdict = classify_instruction_file(db, env, doc, status, now);
    if (!two_way) verdict = receive_only(std::move(verdict), status.state == AgentFileState::Diverged);
    if (verdict.kind == VerdictKind::Review)
      lists.needs_review.push_back(fmt::format("{} instructions: {}", status.label, verdict.reason));
    if (verdict.kind == VerdictKind::Outdated) {
      if (auto why = keep_replaced_copy(env, status.abs_path))
        lists.needs_review.push_back(fmt::format("{} instructions: {}", status.label, *why));
      else
        count_results(apply_agent_doc_targets(db, env, doc, std::vector<std::string>{status.key}, true), lists);
    }
    if (verdict.kind != VerdictKind::Nothing) continue;
    // Only targets with a file to write here: a tool that is not set up is no error.
    if (writable(status.state) && status.expected && !status.expected->empty()) normal.push_back(status.key);
  }
  if (!normal.empty()) count_results(apply_agent_doc_targets(db, env, doc, normal, false), lists);
}

void add_list(std::vector<std::string>& parts, std::string_view name, const std::vector<std::string>& list) {
  if (!list.empty()) parts.push_back(fmt::format("{}: {}", name, fmt::join(list, ", ")));
}

}  // namespace

AgentSyncOutcome agent_sync_error_outcome(std::string text) {
  return {.check = {"agent_sync", "Agent Docs sync", AiSetupCheckState::Error, std::move(text)},
          .asset_records = {}, .document = std::nullopt, .quiet = false, .unchanged = false};
}

std::string agent_sync_summary(std::size_t tracked, const SyncLists& lists) {
  std::vector<std::string> parts{fmt::format("{} items tracked", tracked)};
  add_list(parts, "captured", lists.captured);
  add_list(parts, "newly tracked", lists.newly_tracked);
  add_list(parts, "deleted", lists.deleted);
  if (lists.files_written > 0) parts.push_back(fmt::format("{} files written", lists.files_written));
  if (lists.files_removed > 0) parts.push_back(fmt::format("{} files removed", lists.files_removed));
  add_list(parts, "needs review in Agent Docs", lists.needs_review);
  add_list(parts, "not synced", lists.not_synced);
  add_list(parts, "errors", lists.errors);
  return fmt::format("{}", fmt::join(parts, "; "));
}

AgentSyncOutcome agent_sync_pass(db::Database& db, const AgentSyncContext& ctx, PendingDeletions& pending, Timestamp now,
                                 bool two_way) {
  const auto& env = ctx.files;
  auto unreadable = [](const auto& error) { return agent_sync_error_outcome(fmt::format("cannot read Agent Docs: {}", error)); };
  auto scoped = db::query_scope_agent_assets(db, std::nullopt);
  if (!scoped) return unreadable(scoped.error().to_string());
  std::vector<AgentAssetRecord> records;
  for (const auto& row : *scoped) {
    auto asset = rec::read<AgentAssetRecord>(row);
    if (!asset) return unreadable(asset.error().to_string());
    records.push_back(std::move(*asset));
  }
  std::optional<AgentDocRecord> doc;
  if (auto loaded = load_agent_doc_or_fail(db, kUserAgentDocId)) doc = std::move(*loaded);
  else if (auto row = db::load_agent_doc(db, kUserAgentDocId.to_string()); !row || *row) return unreadable(loaded.error());
  const auto copies = discover_agent_assets(env);

  SyncLists lists;
  AgentSyncOutcome out;
  if (two_way) {
    out.asset_records = capture_tool_edits(db, ctx, copies, records, pending, now, lists);
    // A record that could not be stored was not taken in: it leaves the lists of what was.
    std::erase_if(out.asset_records, [&](const AgentAssetRecord& a) {
      auto stored = db::save_agent_asset(db, a);
      if (stored) return false;
      const auto label = asset_label(a.kind, a.name);
      for (auto* list : {&lists.captured, &lists.newly_tracked, &lists.deleted})
        std::erase_if(*list, [&](const std::string& line) { return line == label || line.starts_with(label + " (from "); });
      lists.errors.push_back(fmt::format("{}: {}", label, stored.error().to_string()));
      return true;
    });
  }
  if (doc && two_way) {
    if (auto captured = capture_global_instructions(db, ctx, *doc, list_agent_doc_statuses(db, env, *doc), now, lists)) {
      doc = *captured;
      out.document = std::move(captured);
    }
  }
  auto live = load_agent_assets_in_scope(db, kUserScope);
  if (!live) return unreadable(live.error());
  record_captured_sources(db, env, *live, out.asset_records, out.document);

  write_assets(db, env, *live, copies, now, two_way, lists);
  if (doc) write_instructions(db, env, *doc, now, two_way, lists);
  if (auto removed = prune_applied_files(db, env, kUserScope, doc, *live, true); !removed)
    lists.errors.push_back(fmt::format("cleanup: {}", removed.error()));
  else
    lists.files_removed += removed->size();

  out.check = {"agent_sync", "Agent Docs sync", lists.errors.empty() ? AiSetupCheckState::Ok : AiSetupCheckState::Error,
               agent_sync_summary(live->size(), lists)};
  out.quiet = out.asset_records.empty() && !out.document && lists.captured.empty() && lists.newly_tracked.empty() &&
              lists.deleted.empty() && lists.files_written == 0 && lists.files_removed == 0 && lists.errors.empty();
  return out;
}

}  // namespace wendro::daemon::agent_config_files
