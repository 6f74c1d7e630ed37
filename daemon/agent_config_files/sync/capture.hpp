#pragma once
// Edits made directly in the coding tools' folders taken back into the user's Agent Docs
// records: edited assets, new ones that become tracked, ones whose files were removed
// everywhere (after they stayed gone for a minute), and an edited global instruction file.
// Every outcome is noted in the pass's lists; nothing is written into the tools' folders.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "daemon/agent_config_files/sync/sync_context.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"

namespace wendro::daemon::agent_config_files {

// Files gone for this long are a deletion.
inline constexpr std::int64_t kDeletionGraceSeconds = 60;

// "skill x", "agent y", "command z".
std::string asset_label(AgentAssetKind kind, std::string_view name);

struct CandidateFile {
  std::string abs_path;
  std::string hash;  // of the file's content as compared with the applied log
  std::optional<Timestamp> modified;
};

// What one tool's copy of an asset would make of its record.
struct AssetCandidate {
  std::string tool;
  std::vector<AgentAssetFile> files;
  std::vector<CandidateFile> seen;
  std::optional<Timestamp> modified;  // the latest of its files
};

// The copy as the record's files, or why it cannot be taken (a secret, a text that does not
// read back into a template, an unknown tool). Files over 1 MiB are left out and named in
// `not_synced`; the existing record's version of such a file stays.
std::expected<AssetCandidate, std::string> build_asset_candidate(const AgentSyncContext& ctx, const DiscoveredAgentAsset& copy,
                                                                 const AgentAssetRecord* existing,
                                                                 std::vector<std::string>& not_synced);

// The asset records to store: edited, newly tracked and tombstoned ones. `records` are the
// scope's records, tombstones included.
std::vector<AgentAssetRecord> capture_tool_edits(db::Database& db, const AgentSyncContext& ctx,
                                                 const std::vector<DiscoveredAgentAsset>& copies,
                                                 const std::vector<AgentAssetRecord>& records, PendingDeletions& pending,
                                                 Timestamp now, SyncLists& lists);

// The global instruction document with an edited tool file taken in, stored; none when no
// target holds an edit to take (or it could not be taken, which the lists say).
std::optional<AgentDocRecord> capture_global_instructions(db::Database& db, const AgentSyncContext& ctx, const AgentDocRecord& doc,
                                                          const std::vector<AgentDocTargetStatus>& statuses, Timestamp now,
                                                          SyncLists& lists);

}  // namespace wendro::daemon::agent_config_files
