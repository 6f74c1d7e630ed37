#pragma once
// The one entry to the Agent Docs sync: passes run one at a time across the daemon, and a pass
// is skipped when a fingerprint of everything it reads (the records, the applied log, the
// account's environment and the metadata of the tools' files) equals the one of the last quiet
// pass, whose status line then answers.

#include <mutex>
#include <optional>

#include "daemon/agent_config_files/sync/sync_pass.hpp"
#include "util/crypto/bytes.hpp"

namespace wendro::daemon::agent_config_files {

struct AgentSyncCache {
  crypto::Key32 fingerprint{};
  AiSetupCheck check;
};

// The fingerprint of what a pass would read, with the newest file time seen; none when a record
// cannot be read or a folder is too large to walk.
struct SyncFingerprint {
  crypto::Key32 digest{};
  std::optional<Timestamp> newest;
};
std::optional<SyncFingerprint> agent_sync_fingerprint(db::Database& db, const AgentSyncContext& ctx, bool two_way);

// The body of run_agent_sync with its state handed in (the caller holds both locks).
AgentSyncOutcome sync_with_cache(db::Database& db, const AgentSyncContext& ctx, PendingDeletions& pending,
                                 std::optional<AgentSyncCache>& cache, Timestamp now, bool two_way);

// Blocking. The process-wide pending deletions and cache, locked in that order for the pass.
AgentSyncOutcome run_agent_sync(db::Database& db, const AgentSyncContext& ctx, bool two_way);

}  // namespace wendro::daemon::agent_config_files
