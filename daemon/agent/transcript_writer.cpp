/*
 * Appends lines to an agent's stored transcript and tells peers and clients about them. Closing a
 * turn builds on that append: leftover background tasks are ended first, then the stored lines are
 * read again to see whether a failure line is still needed. The database is required, while the
 * publish and gossip callbacks may be unset and are then skipped. Database errors go back to the
 * caller.
 */
#include "daemon/agent/transcript_writer.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/agent/turns/lines.hpp"
#include "daemon/db/agents/transcript/lines.hpp"
#include "daemon/db/agents/transcript/scans.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/json/parser.hpp"

namespace wendro::daemon::agent {

void broadcast_agent(const AgentServices& services, const db::AgentInfoRow& row) {
  if (services.publish) services.publish(ServerMessage::make(server_message::AgentUpdated{agent_info_of(row, services.this_node)}));
}

// The row is loaded after the write, so the broadcast shows the agent as the new line left it. If
// that load fails, the caller gets an error although the line is already stored and gossiped.
Result<AgentTranscriptEntry> append_transcript_line(const AgentServices& services, const Uuid& agent_id, std::string line) {
  auto entry = db::append_agent_transcript_line(*services.db, agent_id.to_string(), std::move(line));
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (services.gossip_line) services.gossip_line(agent_id, *entry, std::nullopt);
  auto row = load_agent_record(*services.db, agent_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (services.publish)
    services.publish(ServerMessage::make(server_message::AgentHistory{
        .agent = agent_info_of(*row, services.this_node), .entries = {*entry}, .append = true, .cursor = std::nullopt}));
  return std::move(*entry);
}

Result<void> close_background_tasks(const AgentServices& services, const Uuid& agent_id, AgentProvider provider) {
  auto tasks = db::load_agent_background_tasks(*services.db, agent_id, provider);
  if (!tasks) return std::unexpected(std::move(tasks.error()));
  if (tasks->empty()) return {};
  if (auto r = append_transcript_line(services, agent_id, std::string(db::kBackgroundTasksEndedLine)); !r)
    return std::unexpected(std::move(r.error()));
  return {};
}

// The lines are loaded after the background tasks are closed, so the check of the tail sees the
// closing line too. An error in the first step ends the call before the turn is looked at.
Result<void> close_open_turn(const AgentServices& services, const Uuid& agent_id, AgentProvider provider,
                             std::string_view text) {
  if (auto r = close_background_tasks(services, agent_id, provider); !r) return r;
  auto lines = db::load_agent_transcript_lines(*services.db, agent_id.to_string());
  if (!lines) return std::unexpected(std::move(lines.error()));
  if (!transcript_tail_failure(provider, *lines)) return {};
  if (auto r = append_transcript_line(services, agent_id, stopped_turn_line(provider, text)); !r)
    return std::unexpected(std::move(r.error()));
  return {};
}

bool is_user_entry_line(std::string_view line) {
  // A cheap search that spares most lines the JSON parse. It can't decide alone: a reply that
  // merely quotes "wendro_user" passes here and is turned down by the `type` check below.
  if (line.find("wendro_user") == std::string_view::npos) return false;
  auto v = json::parse(line);
  if (!v || !v->is_object()) return false;
  const auto* type = v->find("type");
  return type && type->is_string() && type->as_string() == "wendro_user";
}

// Walks back from the newest entry and stops at the first match. A transcript without a user line
// is a success holding no id, not an error.
Result<std::optional<Uuid>> last_user_entry_id(const AgentServices& services, const Uuid& agent_id) {
  auto entries = db::load_agent_transcript(*services.db, agent_id.to_string());
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (auto it = entries->rbegin(); it != entries->rend(); ++it)
    if (is_user_entry_line(it->line)) return std::optional<Uuid>(it->id);
  return std::optional<Uuid>();
}

}  // namespace wendro::daemon::agent
