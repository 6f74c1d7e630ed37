/*
 * Carries out changes to an agent's stored record and passes them on. A change is written to the
 * database first, then handed to peers and then to clients, so nobody hears of a change that was
 * not stored. An error ends the chain where it occurs. Deletion is a coroutine that moves its
 * database steps to the blocking pool itself; the other handlers block and expect their caller to
 * do that.
 */
#include "daemon/agent/manage/record_requests.hpp"

#include "daemon/agent/record.hpp"
#include "daemon/agent/sessions.hpp"
#include "daemon/agent/context/cache.hpp"
#include "daemon/agent/manage/tables.hpp"
#include "daemon/agent/replicated_agents.hpp"
#include "daemon/agent/transcript_writer.hpp"
#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/server_message/agents/agents.hpp"
#include "util/run_blocking.hpp"
#include "util/text/ascii.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;

namespace {

// Built on first use, which avoids any dependence on the order in which globals are initialised.
const Log& agent_log() {
  static const Log l("wendro_daemon::server::agent_handlers");
  return l;
}

}  // namespace

// Keeps the order of first appearance. For example " Bug,  Fix " becomes "bug-fix": the leading
// space is ignored, the comma vanishes, the two inner spaces become one dash, and the trailing
// space adds nothing.
std::vector<std::string> normalize_report_tags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const auto& raw : tags) {
    std::string joined;
    bool gap = false;
    for (const char ch : raw) {
      const auto c = static_cast<unsigned char>(ch);
      // Tested before the control characters, because tab and newline are below 0x20 too and would
      // otherwise vanish without separating words.
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        // A gap is just remembered here and written before the next kept character, so no dash can
        // come from leading or trailing whitespace.
        gap = !joined.empty();
        continue;
      }
      // Skipping leaves a pending gap in place: "a ,b" gives "a-b", while "a,b" gives "ab".
      if (c == ',' || c < 0x20 || c == 0x7f) continue;
      if (gap) joined += '-';
      gap = false;
      joined += text::ascii_lower(ch);
    }
    // The first 32 characters (not bytes).
    std::size_t chars = 0, cut = 0;
    for (; cut < joined.size(); ++cut) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The loop
      // therefore stops at the first byte of the 33rd character and never splits one: 32 two-byte
      // characters keep all 64 bytes.
      if ((static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) continue;
      if (chars == 32) break;
      ++chars;
    }
    joined.resize(cut);
    // Compared after the cut, so two tags that differ just past their 32nd character count as a
    // repeat.
    if (joined.empty() || std::find(out.begin(), out.end(), joined) != out.end()) continue;
    out.push_back(std::move(joined));
  }
  return out;
}

// The row is loaded first because it holds the session to end, and it is gone after the delete. An
// agent without a row still goes through every other step.
asio::awaitable<Result<void>> handle_delete_agent(const ServicesHandle& services, const Uuid& agent_id) {
  const auto& s = *services;
  auto& pool = *s.blocking;
  const auto id = agent_id.to_string();
  auto agent = co_await run_blocking(pool, [&] { return db::load_agent(*s.db, id); });
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  // The capture goes before the session, so that nothing is written for the agent afterwards.
  s.tables->abort_capture(agent_id);
  s.workspace_watchers->stop(agent_id);
  // Drops the settings kept for the running session, which have no use once the agent is gone.
  s.manage->snapshots.forget(id);
  if (*agent && (*agent)->session_id)
    if (auto sid = Uuid::parse(*(*agent)->session_id)) co_await kill_agent_session(s, *sid, pool);
  // Taken once, so that the stored tombstone and the removal sent to peers carry the same time.
  const auto removed_at = Timestamp::now();
  auto done = co_await run_blocking(pool, [&]() -> Result<void> {
    auto deleted = db::delete_agent(*s.db, id);
    if (!deleted) return std::unexpected(std::move(deleted.error()).context("failed to delete agent"));
    // Not an error: the tombstone is still needed to keep out a copy that another node may hold.
    if (!*deleted) agent_log().info("deleting an agent this node does not hold; recording the tombstone", {kv("agent_id", id)});
    remove_agent_context_cache(s, agent_id);
    if (auto r = db::add_deleted_agent_tombstone(*s.db, id, removed_at); !r)
      return std::unexpected(std::move(r.error()).context("failed to persist deleted agent tombstone"));
    return {};
  });
  // Peers and clients are told just after the tombstone is stored.
  if (!done) co_return done;
  if (s.gossip_removal) s.gossip_removal(agent_id, removed_at);
  if (s.publish) s.publish(ServerMessage::make(server_message::AgentDeleted{agent_id}));
  co_return Result<void>{};
}

Result<db::AgentInfoRow> handle_rename_agent(const AgentServices& s, const client_message::RenameAgent& request) {
  // "  Build  " is stored as "Build", and a title of spaces alone is refused.
  const auto title = text::trim_space(request.title);
  if (title.empty()) return fail("agent title cannot be empty");
  auto row = db::rename_agent(*s.db, request.agent_id.to_string(), title);
  if (!row) return std::unexpected(std::move(row.error()));
  // The outer result reports a database failure, the inner optional an agent that does not exist.
  if (!*row) return failf("agent {} not found", request.agent_id.to_string());
  if (auto r = replicate_agent(s, request.agent_id); !r) return std::unexpected(std::move(r.error()));
  broadcast_agent(s, **row);
  return std::move(**row);
}

Result<void> handle_mark_agent_read(const AgentServices& s, const client_message::MarkAgentRead& request) {
  const auto id = request.agent_id.to_string();
  auto moved = db::mark_agent_read(*s.db, id, request.read_at);
  if (!moved) return std::unexpected(std::move(moved.error()));
  // A mark that did not move is a success with nothing to tell, so repeated requests cause no
  // traffic.
  if (!*moved) return {};
  // Peers keep the later of their own mark and this one.
  if (s.gossip_record)
    s.gossip_record(PeerMessage::make(peer_message::AgentRead{.agent_id = request.agent_id, .read_at = request.read_at}));
  // The update returns just whether the mark moved, so the row is loaded again for the broadcast;
  // if it has gone meanwhile, the broadcast is skipped.
  auto row = db::load_agent(*s.db, id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (*row) broadcast_agent(s, **row);
  return {};
}

// Builds the control message without sending it. An unknown task and one in a status other than
// running or idle get the same error.
Result<json::Value> subagent_stop_request(const db::AgentInfoRow& agent, std::string_view task_id) {
  if (agent.provider != AgentProvider::Claude) return fail("only a Claude agent can stop one of its subagents");
  for (const auto& sub : agent.activity.subagents)
    if (sub.task_id == task_id && (sub.status == AgentSubagentStatus::Running || sub.status == AgentSubagentStatus::Idle))
      return json::Value(json::Object{{"subtype", "stop_task"}, {"task_id", std::string(task_id)}});
  return failf("{} is not a running subagent of this agent", task_id);
}

Result<void> handle_stop_agent_subagent(const AgentServices& s, const client_message::StopAgentSubagent& request) {
  auto agent = load_agent_record(*s.db, request.agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  auto control = subagent_stop_request(*agent, request.task_id);
  if (!control) return std::unexpected(std::move(control.error()));
  // A missing session id and one that does not parse are both reported as an agent that is not
  // running.
  if (!agent->session_id) return fail("the agent is not running");
  auto sid = Uuid::parse(*agent->session_id);
  if (!sid) return fail("the agent is not running");
  return send_agent_control(s, *sid, std::move(*control));
}

Result<db::AgentInfoRow> handle_set_agent_report_tags(const AgentServices& s, const client_message::SetAgentReportTags& request) {
  const auto id = request.agent_id.to_string();
  const auto tags = normalize_report_tags(request.tags);
  // Counted after normalising: 12 tags with 3 repeats leave 9 and pass the limit of 10.
  if (tags.size() > kMaxReportTags) return failf("an agent follows at most {} report tags", kMaxReportTags);
  // The record is loaded just when automatic delivery is requested, so switching it off is never
  // refused by these two rules.
  if (request.auto_deliver) {
    auto agent = load_agent_record(*s.db, request.agent_id);
    if (!agent) return std::unexpected(std::move(agent.error()));
    if (agent->factory_json) return fail("an agent run by the software factory does not take reports automatically");
    if (agent->workspace_kind == AgentWorkspaceKind::Assistant) return fail("the Wendro Assistant does not take reports automatically");
  }
  auto row = db::set_agent_report_tags(*s.db, id, tags, request.auto_deliver);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return failf("agent {} not found", id);
  if (auto r = replicate_agent(s, request.agent_id); !r) return std::unexpected(std::move(r.error()));
  broadcast_agent(s, **row);
  return std::move(**row);
}

}  // namespace wendro::daemon::agent
