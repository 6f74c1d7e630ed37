#pragma once
// Scans of an agent's stored transcript: its current background tasks and the permission
// requests it still waits on.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/engine/sql.hpp"
#include "protocol/agent/parts.hpp"
#include "protocol/agent/providers/provider.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::db {

// Runs `sql` with the agent id as ?1 and calls `visit` with the text of column 0 of each row,
// one row at a time, until it returns false.
template <class Visit>
Result<void> each_transcript_line(Connection& c, const Uuid& agent_id, Sql sql, Visit visit) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  st->bind(1, agent_id.to_string());
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    auto line = st->text(0);
    if (!line) return std::unexpected(line.error());
    if (!visit(std::move(*line))) return {};
  }
}

// The newest background task list the agent announced (empty when it closed or never had one).
Result<std::vector<AgentBackgroundTask>> query_background_tasks(Connection& c, const Uuid& agent_id,
                                                                AgentProvider provider);
Result<std::vector<AgentBackgroundTask>> load_agent_background_tasks(Database& db, const Uuid& agent_id,
                                                                     AgentProvider provider);

// Subagent permission requests not answered, cancelled or voided by a process start or end;
// oldest first.
Result<std::vector<json::Value>> query_pending_subagent_requests(Connection& c, const Uuid& agent_id,
                                                                 AgentProvider provider);
// The subagent requests, then the main agent's unanswered requests of the current turn.
Result<std::vector<json::Value>> load_pending_agent_requests(Database& db, const Uuid& agent_id,
                                                             AgentProvider provider);

// At start-up: closes the background task lists left open by the previous run, for agents
// whose process ran on this node (or on no recorded node). Agents closed.
Result<std::uint64_t> end_stale_background_tasks(Database& db, const std::optional<Uuid>& this_node);

}  // namespace wendro::db
