#pragma once
// What an agent is doing, derived from its transcript: kept per agent in the store's
// activity cache, rebuilt from the table when missing and followed line by line as lines
// are stored.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/agents/transcript/subagents.hpp"
#include "daemon/db/engine/sql.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::db {

struct AgentActivityState {
  std::vector<AgentBackgroundTask> background_tasks;
  std::optional<std::string> last_recorded_at;  // stored text of the newest covered line
  std::set<std::string> pending_turn_requests;
  std::set<std::string> pending_subagent_requests;
  std::optional<Timestamp> last_answer_at;
  bool working = false;
  bool untracked_request_pending = false;  // an open request the rebuild kept no id for
  bool limit_waiting = false;
  AgentProvider provider = AgentProvider::Claude;
  SubagentTracker subagents;
};

// The derived fields an agent load reports.
struct AgentActivity {
  bool is_working = false;
  bool awaiting_input = false;
  bool limit_waiting = false;
  std::vector<AgentBackgroundTask> background_tasks;
  std::vector<AgentSubagent> subagents;
  std::optional<Timestamp> last_answer_at;
};

bool operator==(const AgentActivity& a, const AgentActivity& b);

AgentActivity activity_of(const AgentActivityState& state);

// The cached activity of the agent, or the state rebuilt from its transcript on `c` (which
// the caller holds) and cached. A failed rebuild leaves the cache as it was.
Result<AgentActivity> hydrate_agent_activity(Connection& c, Database& db, const Uuid& agent_id,
                                             AgentProvider provider);

// Follows one just-stored entry; false when the state cannot know the outcome and must be
// dropped (an out-of-order line, or an answer to a request it kept no id for).
bool apply_transcript_entry(AgentActivityState& state, const AgentTranscriptEntry& entry);

// Makes the transcript inserts keep cached states current with apply_transcript_entry; the
// first state hydrate_agent_activity caches does the same.
void install_agent_activity(Database& db);

}  // namespace wendro::db
