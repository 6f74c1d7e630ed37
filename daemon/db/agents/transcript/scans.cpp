/*
 * Answers what an agent's stored transcript says at this moment: the background tasks it last
 * announced and the permission requests still open. Each scan reads newest first through
 * each_transcript_line and stops at the line that settles the question, so an answer is met before
 * the request it belongs to. The query functions run on a connection the caller already holds,
 * while the load functions take a database lock themselves. Stale task lists are closed by
 * appending a line, not by changing stored ones.
 */
#include "daemon/db/agents/transcript/scans.hpp"

#include <algorithm>
#include <set>
#include <string>

#include "daemon/db/agents/provider.hpp"
#include "daemon/db/agents/agents.hpp"
#include "daemon/db/agents/transcript/lines.hpp"

namespace wendro::db {

namespace {

// Request ids, looked up by the views a line's document gives.
using IdSet = std::set<std::string, std::less<>>;

// A cancel request has the id at the top level, a response nests it under "response", and other
// types add nothing. The id is copied into the set because the line's document is gone after the
// visit.
void note_answer(const ParsedTranscriptLine& line, IdSet& answered) {
  std::optional<std::string_view> id;
  if (line.type == "control_cancel_request") id = text_at(line.value, "/request_id");
  else if (line.type == "control_response") id = text_at(line.value, "/response/request_id");
  if (id) answered.emplace(*id);
}

}  // namespace

Result<std::vector<AgentBackgroundTask>> query_background_tasks(Connection& c, const Uuid& agent_id,
                                                                AgentProvider provider) {
  if (provider != AgentProvider::Claude) return std::vector<AgentBackgroundTask>();
  std::vector<AgentBackgroundTask> found;
  // The LIKE is only a prefilter and can match the words quoted inside another line;
  // background_tasks_of_line decides. Lines of equal time are ordered by entry_id, so repeated
  // scans see the same order.
  auto scanned = each_transcript_line(c, agent_id,
                           "SELECT line FROM agent_transcript WHERE agent_id = ?1 AND line LIKE"
                           " '%background_tasks_changed%' ORDER BY recorded_at DESC, entry_id DESC",
                           [&](std::string text) {
                             auto line = read_transcript_line(std::move(text));
                             if (!line) return true;
                             auto tasks = background_tasks_of_line(line->type, line->value);
                             if (tasks) found = std::move(*tasks);
                             return !tasks;  // the newest list decides
                           });
  if (!scanned) return std::unexpected(scanned.error());
  return found;
}

Result<std::vector<AgentBackgroundTask>> load_agent_background_tasks(Database& db, const Uuid& agent_id,
                                                                     AgentProvider provider) {
  auto guard = lock_db(db.writer());
  if (!guard) return std::unexpected(guard.error());
  return query_background_tasks(guard->conn(), agent_id, provider);
}

Result<std::vector<json::Value>> query_pending_subagent_requests(Connection& c, const Uuid& agent_id,
                                                                 AgentProvider provider) {
  if (provider != AgentProvider::Claude) return std::vector<json::Value>();
  // Newest first, one line at a time, back to the newest process start or end: a long
  // transcript is never held whole.
  IdSet answered;
  std::vector<json::Value> kept;
  // The first pattern finds requests, responses and cancellations. The second adds the end markers
  // on system lines; without them, requests of a process that has ended would still count as
  // pending. Both patterns match compact JSON, with no space after the colon.
  auto read = each_transcript_line(c, agent_id,
                        "SELECT line FROM agent_transcript WHERE agent_id = ?1 AND (line LIKE '%\"type\":\"control_%'"
                        " OR line LIKE '%\"wendro_ended\":true%') ORDER BY recorded_at DESC, entry_id DESC",
                        [&](std::string text) {
                          auto line = read_transcript_line(std::move(text));
                          if (!line) return true;
                          // The answer to the initialisation request is itself a control_response,
                          // so this test must come before the next branch, which would take it for
                          // an ordinary answer and scan on into an earlier process.
                          if (is_session_end_marker(line->type, line->value)) return false;
                          if (line->type == "control_cancel_request" || line->type == "control_response") {
                            note_answer(*line, answered);
                            return true;
                          }
                          // Reading a response to r2, then request r2, then request r1 skips r2
                          // and keeps r1. The kept line is converted to a Value because its nodes
                          // end with the line's document.
                          if (auto id = subagent_permission_request_id(line->type, line->value);
                              id && !answered.contains(*id))
                            kept.push_back(line->value.to_value());
                          return true;
                        });
  if (!read) return std::unexpected(read.error());
  std::reverse(kept.begin(), kept.end());
  return kept;
}

Result<std::vector<json::Value>> load_pending_agent_requests(Database& db, const Uuid& agent_id,
                                                             AgentProvider provider) {
  auto guard = lock_db(db.reader());
  if (!guard) return std::unexpected(guard.error());
  Connection& c = guard->conn();

  // The main agent's requests of the current turn: lines newest first up to the first turn
  // boundary, so an answer is seen before the request it answers.
  IdSet answered;
  std::vector<json::Value> kept;
  auto read = each_transcript_line(c, agent_id,
                        "SELECT line FROM agent_transcript WHERE agent_id = ?1 ORDER BY recorded_at DESC, entry_id DESC",
                        [&](std::string text) {
                          auto line = read_transcript_line(std::move(text));
                          if (!line) return true;
                          // Main agent requests before this boundary belong to an earlier turn and
                          // no longer count. Subagent requests are not bound to the turn, so the
                          // second scan below collects them without this stop.
                          if (is_turn_boundary(provider, line->type, line->value, line->has_failure)) return false;
                          if (line->type == "control_request") {
                            auto id = text_at(line->value, "/request_id");
                            auto subtype = text_at(line->value, "/request/subtype");
                            // A subagent's request is left to the second scan; for Claude, keeping
                            // it here too would report it twice.
                            if (subtype == "can_use_tool" && !subagent_permission_request_id(line->type, line->value) &&
                                id && !answered.contains(*id))
                              kept.push_back(line->value.to_value());
                          } else {
                            note_answer(*line, answered);
                          }
                          return true;
                        });
  if (!read) return std::unexpected(read.error());

  // The query form runs on the connection locked above, so no second lock is taken while this
  // guard is held.
  auto out = query_pending_subagent_requests(c, agent_id, provider);
  if (!out) return std::unexpected(out.error());
  std::reverse(kept.begin(), kept.end());
  for (auto& v : kept) out->push_back(std::move(v));
  return out;
}

Result<std::uint64_t> end_stale_background_tasks(Database& db, const std::optional<Uuid>& this_node) {
  std::vector<std::pair<Uuid, AgentProvider>> agents;
  {
    // The agents are gathered first and the reader guard ends with this block, so it is not held
    // while the loop below locks the writer.
    auto guard = lock_db(db.reader());
    if (!guard) return std::unexpected(guard.error());
    auto st = guard->conn().prepare(
        "SELECT id, provider, runtime_node_id FROM agents WHERE id IN"
        " (SELECT DISTINCT agent_id FROM agent_transcript WHERE line LIKE '%background_tasks_changed%')");
    if (!st) return std::unexpected(st.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto id = st->text(0);
      if (!id) return std::unexpected(id.error());
      auto provider_text = st->text(1);
      if (!provider_text) return std::unexpected(provider_text.error());
      auto runtime = st->opt_text(2);
      if (!runtime) return std::unexpected(runtime.error());
      // The outer layer of opt_text reports a failed read, the inner one a NULL column. An agent
      // with no recorded node is included; one with a node must match this_node, and is skipped
      // when this_node is absent.
      if (*runtime) {
        auto node = Uuid::parse(**runtime);
        if (!node) return failf("UUID parsing failed: {}", node.error().message());
        if (!this_node || *node != *this_node) continue;  // another node owns that process
      }
      // A bad id or an unknown provider fails the whole call here, before a line has been appended
      // for some other agent.
      auto agent = Uuid::parse(*id);
      if (!agent) return failf("UUID parsing failed: {}", agent.error().message());
      auto provider = agent_provider_from_name(*provider_text);
      if (!provider) return failf("unknown agent provider '{}'", *provider_text);
      agents.emplace_back(*agent, *provider);
    }
  }
  std::uint64_t closed = 0;
  for (const auto& [agent, provider] : agents) {
    auto tasks = load_agent_background_tasks(db, agent, provider);
    if (!tasks) return std::unexpected(tasks.error());
    // The LIKE also selects agents whose list was closed earlier. Their newest list is empty, so
    // they get no second end line and a repeated run appends nothing for them.
    if (tasks->empty()) continue;
    auto added = append_agent_transcript_line(db, agent.to_string(), std::string(kBackgroundTasksEndedLine));
    if (!added) return std::unexpected(added.error());
    ++closed;
  }
  return closed;
}

}  // namespace wendro::db
