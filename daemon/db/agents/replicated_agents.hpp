#pragma once
// db/agents: an agent in the form nodes hand each other, read with every section's time and
// stored from a peer's copy section by section, so that an older copy never overwrites a newer
// change made here and a deleted agent never comes back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "protocol/agent/record.hpp"

namespace wendro::db {

// The stored agent with its section times, transcript (unless left out) and workspace list;
// none without a row.
Result<std::optional<AgentRecord>> read_agent_record(Database& db, std::string_view id, bool with_transcript = true);
// Every agent's record, the most recently updated first. Error: "agent {} disappeared while
// loading records" when one is deleted between the listing and its read.
Result<std::vector<AgentRecord>> load_all_agent_records(Database& db);

struct ReplicatedAgentApply {
  bool created = false;  // a row was inserted by this call
  bool stored = false;   // false: a tombstone refused the agent, nothing was written
  bool workspace_replaced = false;  // the stored workspace list is now the copy's
};

// Stores a peer's copy of an agent: refused (nothing written) when the agent has a tombstone,
// read in the same transaction; a new row takes every section and `workspace_dir`; an
// existing row takes each section (metadata with the folder, conversation, attachments,
// runtime, workspace list) only when the copy's time for it is later, on equal metadata times
// only a different workspace kind; the owner, factory and team links only while empty; the
// read mark only when later; and every transcript line it does not hold yet (after the row's
// transaction).
Result<ReplicatedAgentApply> merge_replicated_agent(Database& db, const AgentRecord& record, std::string_view workspace_dir);

// Records the node the agent runs on, with its time; whether the row changed (it changes only
// when the node differs). The update time is left alone.
Result<bool> set_agent_runtime_node(Database& db, std::string_view id, std::string_view node_id, Timestamp now);

}  // namespace wendro::db
