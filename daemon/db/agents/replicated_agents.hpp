#pragma once
// db/agents: an agent in the form nodes hand each other, read with every section's time and
// stored from a peer's copy section by section, so that an older copy never overwrites a newer
// change made here and a deleted agent never comes back.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/db/engine/database.hpp"
#include "protocol/agent/agent_record.hpp"

namespace wendro::db {

// The stored agent with its section times, transcript (unless left out) and workspace list;
// none without a row.
Result<std::optional<AgentRecord>> load_agent_sections(Database& db, std::string_view id, bool with_transcript = true);

struct ReplicatedAgentApply {
  bool created = false;  // a row was inserted by this call
  bool stored = false;   // false: a tombstone refused the agent, nothing was written
  bool workspace_replaced = false;  // the stored workspace list is now the copy's
};

// Stores a peer's copy of an agent: refused (nothing written) when the agent has a tombstone;
// a new row takes every section and `workspace_dir`; an existing row takes each section
// (metadata with the folder, conversation, attachments, runtime, workspace list) only when the
// copy's time for it is later, the read mark only when later, and every transcript line it does
// not hold yet. One transaction for the row, then the lines.
Result<ReplicatedAgentApply> apply_replicated_agent_row(Database& db, const AgentRecord& record,
                                                        std::string_view workspace_dir);

// Records the node the agent runs on, with its time; whether the row changed (it changes only
// when the node differs).
Result<bool> record_agent_runtime_node(Database& db, std::string_view id, std::string_view node_id, Timestamp now);

}  // namespace wendro::db
