#pragma once
// One Agent Docs sync pass for the user scope: edits made in the tools' folders taken into the
// records (two-way), then the records written out to every tool where that is safe, copies of
// edited files kept before they are overwritten, and files nothing asks for any more removed.
// The outcome is one "agent_sync" line of the AI set-up status and the records it changed.

#include <optional>
#include <string>
#include <vector>

#include "daemon/agent_config_files/sync/sync_context.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/agent_config/agent_docs.hpp"
#include "protocol/knowledge/ai_setup.hpp"

namespace wendro::daemon::agent_config_files {

struct AgentSyncOutcome {
  AiSetupCheck check;                            // "agent_sync", "Agent Docs sync"
  std::vector<AgentAssetRecord> asset_records;   // changed by capture, stored, for peers
  std::optional<AgentDocRecord> document;        // the global instructions when capture changed them
  bool quiet = false;      // nothing captured, written, removed or failed
  bool unchanged = false;  // answered from the last quiet pass; no pass ran
};

AgentSyncOutcome agent_sync_error_outcome(std::string text);

// Blocking; never fails: every problem is a line of the summary or an error outcome.
AgentSyncOutcome agent_sync_pass(db::Database& db, const AgentSyncContext& ctx, PendingDeletions& pending, Timestamp now,
                                 bool two_way);

// The summary of the lists, in the order the status shows them.
std::string agent_sync_summary(std::size_t tracked, const SyncLists& lists);

}  // namespace wendro::daemon::agent_config_files
