#pragma once
// db/usage: what the coding agents consumed, per minute bucket (folded into hours after 30
// days), provider, model, account, agent account, working folder and session; how far the
// ingest read each transcript source; the plan usage readings; and the read-only questions of
// the usage reports (terminal conversations, conversation owners, new agent transcript rows).
// Synchronous: callers run these on blocking threads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "protocol/usage/usage.hpp"
#include "util/timestamp.hpp"
#include "util/uuid.hpp"

namespace wendro::db {

// One bucket's increments.
struct UsageBucketDelta {
  std::int64_t bucket = 0;  // Unix seconds, a whole minute
  std::string model, cwd, session_key;
  std::optional<std::uint64_t> cost_micros;
  std::uint64_t input_tokens = 0, cache_read_tokens = 0, cache_write_tokens = 0, cache_write_1h_tokens = 0;
  std::uint64_t output_tokens = 0, turns = 0, max_prompt_tokens = 0, heavy_requests = 0;
  bool operator==(const UsageBucketDelta&) const = default;
};

// How far a source was read: a file (bytes) or an agent's database transcript (row id).
struct UsageIngestState {
  std::string path;
  std::uint64_t offset = 0, size = 0;
  std::int64_t mtime = 0;  // milliseconds since the Unix epoch
  std::string identity;
  std::optional<std::string> last_id, context;
  bool operator==(const UsageIngestState&) const = default;
};

// One grouped row of `query_usage_buckets`.
struct UsageBucketRow {
  std::int64_t start = 0;
  AgentProvider provider{};
  std::string model, account, agent_account, cwd, session_key;
  std::uint64_t input_tokens = 0, cache_read_tokens = 0, cache_write_tokens = 0, output_tokens = 0, turns = 0;
  std::optional<std::uint64_t> cost_micros;
  UsageCostBasis cost_basis{};
  std::uint64_t cache_write_1h_tokens = 0, max_prompt_tokens = 0, heavy_requests = 0;
};

struct StoredUsageLimit {
  AgentProvider provider{};
  std::string agent_account;
  std::vector<UsageLimitWindow> windows;
};

struct StoredTerminalConversation {
  Uuid session_id;
  std::optional<std::string> label;
};

struct ConversationOwners {
  std::map<std::string, Uuid> agents;            // conversation id -> agent
  std::map<std::string, std::string> task_runs;  // a session's resume id -> task label
  std::map<std::string, std::string> teams;      // a session's resume id -> team name
};

struct AgentTranscriptRow {
  std::int64_t id = 0;
  Timestamp recorded_at;
  std::string line;
};

// The rows and the source's new state in one transaction: both are stored or neither.
Result<void> add_usage(Database& db, const UsageIngestState& state, AgentProvider provider, const std::string& account,
                       const std::string& agent_account, bool charged, const std::vector<UsageBucketDelta>& deltas);
Result<std::optional<UsageIngestState>> load_usage_ingest_state(Database& db, const std::string& path);
// The size and modification time stored for every source whose path begins with the prefix:
// one read tells which files of a whole home folder are unchanged.
struct StoredFileFacts {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};
Result<std::unordered_map<std::string, StoredFileFacts>> load_usage_file_facts_under(Database& db, const std::string& prefix);
// The buckets of [from, to) summed per step, ordered by step start.
Result<std::vector<UsageBucketRow>> query_usage_buckets(Database& db, std::int64_t from, std::int64_t to, std::int64_t step);
// Rows, file states (never "chat:" ones) and terminal conversations before the cut-off; the
// number of bucket rows deleted.
Result<std::int64_t> prune_usage(Database& db, std::int64_t before);
// Minute rows before the cut-off folded into their hours; the number of minute rows folded.
Result<std::int64_t> rollup_usage(Database& db, std::int64_t before);
// A reading older than the stored one of its key changes nothing; a named account's readings
// drop the provider's unnamed ones.
Result<void> record_usage_limits(Database& db, AgentProvider provider, const std::string& agent_account,
                                 const std::vector<UsageLimitWindow>& readings);
Result<std::vector<StoredUsageLimit>> load_usage_limits(Database& db);
Result<std::map<std::string, StoredTerminalConversation>> load_terminal_conversations(Database& db);
Result<ConversationOwners> load_conversation_owners(Database& db);
Result<std::vector<AgentTranscriptRow>> load_transcript_rows_after(Database& db, const Uuid& agent_id, std::int64_t after);

}  // namespace wendro::db
