#include "daemon/agent/record.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/db/agents/updates.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::agent {

namespace {

std::optional<Uuid> uuid_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto id = Uuid::parse(*text);
  if (!id) return std::nullopt;
  return *id;
}

template <class T>
std::optional<T> record_of(const std::optional<std::string>& json) {
  if (!json) return std::nullopt;
  auto read = rec::read_text<T>(*json);
  if (!read) return std::nullopt;
  return std::move(*read);
}

}  // namespace

AgentInfo agent_info_of(const db::AgentInfoRow& row, const std::optional<std::string>& this_node) {
  AgentInfo info;
  info.pinned_node_id = uuid_of(row.pinned_node_id);
  info.runtime_node_id = uuid_of(row.runtime_node_id);
  info.id = Uuid::parse(row.id).value_or(Uuid{});
  info.project_id = uuid_of(row.project_id);
  info.title = row.title;
  info.provider = row.provider;
  info.model = row.model;
  info.permission_mode = row.permission_mode;
  info.effort = row.effort;
  info.mcp_servers = row.mcp_servers;
  info.run_as_user = row.run_as_user;
  info.workspace_kind = row.workspace_kind;
  info.workspace_dir = row.workspace_dir;
  info.session_id = uuid_of(row.session_id);
  info.attachments = record_of<std::vector<AgentAttachment>>(row.attachments_json).value_or(std::vector<AgentAttachment>{});
  info.is_working = row.activity.is_working;
  // A prompt waits on a running program: an agent with no session has none here (a restart cut
  // the prompt, and the start closes or continues its turn), only one running on another node.
  const bool runs_elsewhere = row.runtime_node_id && row.runtime_node_id != this_node;
  info.awaiting_input = row.activity.awaiting_input && (row.session_id || runs_elsewhere);
  info.limit_waiting = row.activity.limit_waiting;
  info.background_tasks = row.activity.background_tasks;
  info.subagents = row.activity.subagents;
  info.last_answer_at = row.activity.last_answer_at;
  info.read_at = row.read_at;
  info.owner = record_of<ClientIdentity>(row.owner_json);
  info.factory_project_id = uuid_of(row.factory_project_id);
  info.layout_slot = uuid_of(row.layout_slot);
  info.report_tags = row.report_tags;
  info.report_auto_deliver = row.report_auto_deliver;
  info.factory = record_of<AgentFactoryLink>(row.factory_json);
  info.team = record_of<AgentTeamLink>(row.team_json);
  info.accept_agent_messages = row.accept_agent_messages;
  info.created_at = row.created_at;
  info.updated_at = row.updated_at;
  return info;
}

Result<db::AgentInfoRow> load_agent_record(db::Database& db, const Uuid& agent_id) {
  auto row = db::load_agent(db, agent_id.to_string());
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return failf("agent {} not found", agent_id.to_string());
  return std::move(**row);
}

void reconcile_forwarded_agent(db::Database& db, AgentInfo& agent) {
  auto local = db::load_agent(db, agent.id.to_string());
  if (!local) {
    static const Log log("wendro_daemon::server::agent_handlers");
    log.warn("could not load the local copy of a forwarded agent", {kv("agent_id", agent.id.to_string()), kv("error", local.error().to_string())});
    return;
  }
  if (*local) agent.workspace_dir = (*local)->workspace_dir;
}

std::string sibling_path(std::string_view path, std::string_view name) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const auto last = path.find_last_of("/\\");
  if (last == std::string_view::npos) return std::string(name);
  return std::string(path.substr(0, last + 1)) + std::string(name);
}

Result<bool> agent_has_no_conversation(db::Database& db, const Uuid& agent_id) {
  auto agent = load_agent_record(db, agent_id);
  if (!agent) return std::unexpected(std::move(agent.error()));
  if (agent->provider == AgentProvider::OpenRouter) return false;
  auto conversation = db::get_agent_conversation_id(db, agent->id);
  if (!conversation) return std::unexpected(std::move(conversation.error()));
  return !conversation->has_value();
}

}  // namespace wendro::daemon::agent
