// Replicated agent transcripts and read marks: lines stored (live-only lines only shown), the
// read mark moved, and this node's clients told.

#include <boost/asio/thread_pool.hpp>

#include "cluster/node/cluster_node.hpp"
#include "cluster/state/state_records.hpp"
#include "daemon/cluster_bridge/replication/agent_changes.hpp"
#include "daemon/cluster_bridge/replication/agents.hpp"
#include "daemon/db/agents/updates.hpp"
#include "daemon/db/agents/replicated_agents.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::cluster_bridge {

namespace asio = boost::asio;
namespace pm = peer_message;
namespace sm = server_message;

// The line is stored, then the conversation id, and only then are clients told. The insert result
// is looked at after the conversation id is written, so a failed or repeated insert does not keep
// that id from being saved.
asio::awaitable<void> on_line_appended(ClusterBridge& services, pm::AgentLineAppended change) {
  const auto* agents = agents_with_store(services);
  if (!agents) co_return;
  // Live-only lines leave before any database call. They get no row and so no duplicate check: one
  // delivered twice is published twice.
  if (cluster::is_transient_transcript_line(change.entry.line)) {
    publish_agent_change(*agents, live_line_message(change.agent_id, change.entry));
    co_return;
  }
  // Has to finish before the insert, since the agent's own record may not have reached this node
  // when its first line does.
  if (agents->ensure_agent_for_lines) co_await agents->ensure_agent_for_lines(change.agent_id);
  const std::string id = change.agent_id.to_string();
  auto inserted =
      co_await run_blocking(*services.blocking, [&] { return db::insert_agent_transcript_entry(*agents->db, id, change.entry); });
  // A failure here is only logged; the line still goes on to clients.
  if (change.conversation_id) {
    auto set = co_await run_blocking(*services.blocking, [&] {
      return db::set_agent_conversation_id(*agents->db, id, *change.conversation_id, change.entry.recorded_at);
    });
    if (!set) warn_agent("failed to persist replicated agent conversation id", change.agent_id, set.error());
  }
  // `inserted` gives two answers: an error when the store failed, and a false value when the row
  // was already there.
  if (!inserted) {
    warn_agent("failed to persist replicated agent line", change.agent_id, inserted.error());
    co_return;
  }
  if (!*inserted) co_return;  // delivered before: shown before
  // The agent is loaded after both writes, so the message shows it with the conversation id just
  // set. Without a stored agent the line stays in the database and nothing is sent.
  if (auto info = co_await stored_agent(services, *agents, change.agent_id))
    publish_agent_change(*agents, ServerMessage::make(sm::AgentHistory{
                         .agent = std::move(*info), .entries = {change.entry}, .append = true, .cursor = std::nullopt}));
}

// The batch form has no live-only check and carries no conversation id. Clients get the entries
// the insert returned, not the ones that arrived: if five come in and the insert returns two,
// those two are published.
asio::awaitable<void> on_lines_appended(ClusterBridge& services, pm::AgentLinesAppended change) {
  const auto* agents = agents_with_store(services);
  if (!agents) co_return;
  if (agents->ensure_agent_for_lines) co_await agents->ensure_agent_for_lines(change.agent_id);
  const std::string id = change.agent_id.to_string();
  auto inserted = co_await run_blocking(*services.blocking,
                                        [&] { return db::insert_agent_transcript_entries(*agents->db, id, change.entries); });
  if (!inserted) {
    warn_agent("failed to persist replicated agent lines", change.agent_id, inserted.error());
    co_return;
  }
  if (inserted->empty()) co_return;
  if (auto info = co_await stored_agent(services, *agents, change.agent_id))
    publish_agent_change(*agents, ServerMessage::make(sm::AgentHistory{
                         .agent = std::move(*info), .entries = std::move(*inserted), .append = true, .cursor = std::nullopt}));
}

asio::awaitable<void> on_agent_read(ClusterBridge& services, pm::AgentRead change) {
  const auto* agents = agents_with_store(services);
  if (!agents) co_return;
  const std::string id = change.agent_id.to_string();
  auto moved = co_await run_blocking(*services.blocking, [&] { return db::mark_agent_read(*agents->db, id, change.read_at); });
  if (!moved) {
    warn_agent("failed to persist replicated agent read mark", change.agent_id, moved.error());
    co_return;
  }
  // False means the mark did not move, so clients have nothing new to see.
  if (!*moved) co_return;
  if (auto info = co_await stored_agent(services, *agents, change.agent_id))
    publish_agent_change(*agents, ServerMessage::make(sm::AgentUpdated{std::move(*info)}));
}

ServerMessage live_line_message(const Uuid& agent_id, const AgentTranscriptEntry& entry) {
  if (auto parsed = read_server_message(entry.line)) {
    // Stays null for any other message type, which then becomes a delta below.
    const Uuid* named = nullptr;
    if (const auto* m = parsed->get<sm::AgentShellStarted>()) named = &m->agent_id;
    else if (const auto* m = parsed->get<sm::AgentShellOutput>()) named = &m->agent_id;
    else if (const auto* m = parsed->get<sm::AgentShellPrompt>()) named = &m->agent_id;
    else if (const auto* m = parsed->get<sm::AgentShellExited>()) named = &m->agent_id;
    // The id must match too: a shell message naming agent B inside a line for agent A is wrapped
    // as a delta of A. `named` points into `*parsed`, so the comparison comes before the move.
    if (named && *named == agent_id) return std::move(*parsed);
  }
  // Also reached when the line does not parse; its text is passed on unchanged.
  return ServerMessage::make(sm::AgentDelta{
      .agent_id = agent_id, .entry_id = entry.id, .recorded_at = entry.recorded_at, .line = entry.line, .reset = false});
}

}  // namespace wendro::daemon::cluster_bridge
