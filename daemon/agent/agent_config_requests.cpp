#include "daemon/agent/agent_config_requests.hpp"

#include <set>

#include "daemon/db/agents/agent_config_tables.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/client_message/ssh_agents.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agent_config.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

const Uuid kUserAgentDocId = *Uuid::parse("11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9");

namespace {

Result<AgentDocRecord> record_of(const db::AgentDocRow& row) {
  auto targets = rec::read_text<std::vector<AgentDocTarget>>(row.targets_json);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto id = Uuid::parse(row.id);
  if (!id) return std::unexpected(std::move(id.error()));
  AgentDocScope scope{AgentDocScope::User{}};
  if (row.project_id) {
    auto project = Uuid::parse(*row.project_id);
    if (!project) return std::unexpected(std::move(project.error()));
    scope.v = AgentDocScope::Project{*project};
  }
  return AgentDocRecord{.id = *id, .scope = scope, .shared = row.shared, .targets = std::move(*targets),
                        .created_at = row.created_at, .updated_at = row.updated_at};
}

db::AgentDocRow row_of(const AgentDocRecord& doc) {
  db::AgentDocRow row{.id = doc.id.to_string(), .project_id = std::nullopt, .shared = doc.shared,
                      .targets_json = rec::to_json(doc.targets), .created_at = doc.created_at, .updated_at = doc.updated_at};
  if (const auto* p = std::get_if<AgentDocScope::Project>(&doc.scope.v)) row.project_id = p->project_id.to_string();
  return row;
}

// "failed to <step>: <cause>", the storage failure of a step.
template <class T>
Result<T> step(Result<T> r, std::string_view name) {
  if (!r) return failf("failed to {}: {}", name, r.error().to_string());
  return r;
}

}  // namespace

std::optional<std::string> validate_agent_doc(const AgentDocRecord& doc) {
  const auto* project = std::get_if<AgentDocScope::Project>(&doc.scope.v);
  if (doc.id != (project ? project->project_id : kUserAgentDocId)) return "agent doc id does not match its scope";
  if (doc.shared.size() > kMaxAgentDocBytes) return fmt::format("shared body exceeds {} bytes", kMaxAgentDocBytes);
  std::set<std::string> seen;
  for (const auto& t : doc.targets) {
    if (!seen.insert(t.key).second) return fmt::format("duplicate agent doc target '{}'", t.key);
    const auto* tool = agent_tool_by_name(t.key);
    if (!tool) return fmt::format("unknown agent doc target '{}'", t.key);
    const bool has_file = project ? tool->project_instructions.has_value() : tool->user_instructions && tool->user_folder;
    if (!has_file) return fmt::format("{} has no instruction file in this scope", tool->label);
    if (t.content.size() > kMaxAgentDocBytes) return fmt::format("agent doc target '{}' exceeds {} bytes", t.key, kMaxAgentDocBytes);
  }
  return std::nullopt;
}

std::optional<std::string> validate_agent_vars(const AgentVarsRecord& vars) {
  auto check = [](const std::map<std::string, std::string>& values) -> std::optional<std::string> {
    for (const auto& [name, value] : values) {
      if (!is_valid_user_variable_name(name))
        return fmt::format("invalid variable name '{}': use lowercase letters, digits and _, and not a built-in name", name);
      if (value.size() > kMaxAgentVarBytes) return fmt::format("variable '{}' exceeds {} bytes", name, kMaxAgentVarBytes);
    }
    return std::nullopt;
  };
  if (auto e = check(vars.defaults)) return e;
  for (const auto& [node, values] : vars.nodes)
    if (auto e = check(values)) return e;
  auto too_long = [](const std::string& t) { return t.size() > kMaxTitleInstructionBytes; };
  if (too_long(vars.title_instructions) ||
      std::any_of(vars.project_title_instructions.begin(), vars.project_title_instructions.end(),
                  [&](const auto& p) { return too_long(p.second); }))
    return fmt::format("title instructions exceed {} bytes", kMaxTitleInstructionBytes);
  return std::nullopt;
}

Result<std::vector<AgentDocRecord>> list_agent_docs(db::Database& db) {
  auto rows = step(db::load_agent_docs(db), "list agent docs");
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<AgentDocRecord> out;
  for (const auto& row : *rows) {
    auto record = step(record_of(row), "list agent docs");
    if (!record) return std::unexpected(std::move(record.error()));
    out.push_back(std::move(*record));
  }
  return out;
}

Result<AgentDocRecord> save_agent_doc(db::Database& db, AgentDocRecord doc) {
  const auto now = Timestamp::now();
  auto existing = step(db::load_agent_doc(db, doc.id.to_string()), "read the existing doc");
  if (!existing) return std::unexpected(std::move(existing.error()));
  doc.created_at = *existing ? (*existing)->created_at : now;
  doc.updated_at = now;
  if (auto r = step(db::upsert_agent_doc(db, row_of(doc)), "save agent doc"); !r) return std::unexpected(std::move(r.error()));
  return doc;
}

Result<AgentVarsRecord> store_agent_vars(db::Database& db, AgentVarsRecord vars) {
  vars.updated_at = Timestamp::now();
  if (auto r = step(db::save_agent_vars(db, vars), "save agent variables"); !r) return std::unexpected(std::move(r.error()));
  return vars;
}

void add_agent_config_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  using namespace server_message;
  table.on<ClientMessageKind::ListAgentProviders>([](RequestContext) { return ServerMessage::make(AgentProviders{agent_provider_infos()}); });
  table.on<ClientMessageKind::ListAgentDocs>([services](RequestContext) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    auto docs = co_await run_blocking(*services->blocking, [&] { return list_agent_docs(*services->db); });
    if (!docs) co_return std::unexpected(std::move(docs.error()));
    co_return Replies{ServerMessage::make(AgentDocs{std::move(*docs)})};
  });
  table.on<client_message::SaveAgentDoc>([services](RequestContext, client_message::SaveAgentDoc& request) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    if (auto refused = validate_agent_doc(request.doc)) co_return Replies{ServerMessage::make(AgentDocError{*refused})};
    auto saved = co_await run_blocking(*services->blocking, [&] { return save_agent_doc(*services->db, request.doc); });
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return Replies{ServerMessage::make(AgentDocSaved{std::move(*saved)})};
  });
  table.on<client_message::DeleteAgentDoc>([services](RequestContext, client_message::DeleteAgentDoc& request) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    auto deleted = co_await run_blocking(*services->blocking,
                                         [&] { return step(db::delete_agent_doc(*services->db, request.id.to_string()), "delete agent doc"); });
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    co_return Replies{ServerMessage::make(AgentDocDeleted{request.id})};
  });
  table.on<ClientMessageKind::GetAgentVars>([services](RequestContext) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    auto vars = co_await run_blocking(*services->blocking, [&] { return step(db::load_agent_vars(*services->db), "load agent variables"); });
    if (!vars) co_return std::unexpected(std::move(vars.error()));
    co_return Replies{ServerMessage::make(AgentVars{std::move(*vars)})};
  });
  table.on<client_message::SaveAgentVars>([services](RequestContext, client_message::SaveAgentVars& request) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    if (auto refused = validate_agent_vars(request.vars)) co_return Replies{ServerMessage::make(AgentDocError{*refused})};
    auto saved = co_await run_blocking(*services->blocking, [&] { return store_agent_vars(*services->db, request.vars); });
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return Replies{ServerMessage::make(AgentVars{std::move(*saved)})};
  });
}

}  // namespace wendro::daemon::agent
