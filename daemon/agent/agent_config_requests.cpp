/*
 * Answers the client requests that list, save and delete agent docs, agent assets and agent
 * variables, and checks records before they are stored. A save handler validates first and sends a
 * refusal back as an ordinary reply; accepted input goes to the matching storage function through
 * run_blocking, and a storage failure travels as the error of the Result instead. The storage
 * functions stamp the times but do not validate, so a new caller has to run the validate function
 * itself. Database rows are turned into protocol records, and back, by the small helpers near the
 * top.
 */
#include "daemon/agent/agent_config_requests.hpp"

#include <set>

#include "daemon/db/agents/agent_config_tables.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/client_message/ssh_agents.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agent_config.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;

// The fixed id of the one doc with user scope. validate_agent_doc refuses a user doc with another
// id, so changing this value would make an already stored user doc impossible to save again under
// its old id.
const Uuid kUserAgentDocId = *Uuid::parse("11f70d0c-0a9e-4d0c-a9e4-d0ca9e4d0ca9");

namespace {

// Rebuilds the protocol record from a row. A row without a project_id has user scope, and a single
// unreadable part (targets, id or project id) fails the whole row.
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

// The inverse of record_of: user scope leaves project_id null, which is how record_of recognises
// it when reading back.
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

// Returns the reason for refusing the doc, or nullopt when it may be stored. The first problem
// found ends the check.
std::optional<std::string> validate_agent_doc(const AgentDocRecord& doc) {
  const auto* project = std::get_if<AgentDocScope::Project>(&doc.scope.v);
  // The id follows from the scope: a project doc carries its project's id and the user doc carries
  // the fixed one. That leaves room for one doc per scope, and saving again meets the same row.
  if (doc.id != (project ? project->project_id : kUserAgentDocId)) return "agent doc id does not match its scope";
  if (doc.shared.size() > kMaxAgentDocBytes) return fmt::format("shared body exceeds {} bytes", kMaxAgentDocBytes);
  std::set<std::string> seen;
  for (const auto& t : doc.targets) {
    // insert reports false in second when the key was already there, so the second entry for one
    // tool is refused.
    if (!seen.insert(t.key).second) return fmt::format("duplicate agent doc target '{}'", t.key);
    const auto* tool = agent_tool_by_name(t.key);
    if (!tool) return fmt::format("unknown agent doc target '{}'", t.key);
    // In project scope a project instruction file is enough. In user scope the tool needs both a
    // user instruction file and a user folder.
    const bool has_file = project ? tool->project_instructions.has_value() : tool->user_instructions && tool->user_folder;
    if (!has_file) return fmt::format("{} has no instruction file in this scope", tool->label);
    if (t.content.size() > kMaxAgentDocBytes) return fmt::format("agent doc target '{}' exceeds {} bytes", t.key, kMaxAgentDocBytes);
  }
  return std::nullopt;
}

// Checks the default values, then the values of each node, then the title instructions, and
// returns the first problem as text, or nullopt when there is none.
std::optional<std::string> validate_agent_vars(const AgentVarsRecord& vars) {
  auto check = [](const std::map<std::string, std::string>& values) -> std::optional<std::string> {
    for (const auto& [name, value] : values) {
      if (!is_valid_user_variable_name(name))
        return fmt::format("invalid variable name '{}': use lowercase letters, digits and _, and not a built-in name", name);
      // The limit is inclusive and counts bytes, not characters, so a letter that takes two bytes
      // in UTF-8 counts twice.
      if (value.size() > kMaxAgentVarBytes) return fmt::format("variable '{}' exceeds {} bytes", name, kMaxAgentVarBytes);
    }
    return std::nullopt;
  };
  if (auto e = check(vars.defaults)) return e;
  for (const auto& [node, values] : vars.nodes)
    if (auto e = check(values)) return e;
  // The limit holds for each text on its own, the general one and the one of each project, and not
  // for their sum.
  auto too_long = [](const std::string& t) { return t.size() > kMaxTitleInstructionBytes; };
  if (too_long(vars.title_instructions) ||
      std::any_of(vars.project_title_instructions.begin(), vars.project_title_instructions.end(),
                  [&](const auto& p) { return too_long(p.second); }))
    return fmt::format("title instructions exceed {} bytes", kMaxTitleInstructionBytes);
  return std::nullopt;
}

namespace {

// Non-empty, not absolute, no "\" or ":", and no empty, "." or ".." part between "/".
bool safe_relative_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string_view::npos || p.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  // Checks one part per round. "a/b" passes as "a" and "b"; "a//b" fails on the empty middle part,
  // and "a/" fails because the part after its last slash is empty.
  for (;;) {
    const auto slash = p.find('/', start);
    const auto part = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The folder the tool keeps this kind of asset in for the given scope, or nullopt when it has
// none. validate_agent_asset uses the nullopt to refuse the tool.
std::optional<std::string_view> asset_folder(const CodingToolRow& tool, AgentAssetKind kind, bool user) {
  switch (kind) {
    case AgentAssetKind::Skill: return user ? tool.user_skills : tool.project_skills;
    case AgentAssetKind::Agent: return user ? tool.user_agents : tool.project_agents;
    case AgentAssetKind::Command: return user ? tool.user_commands : tool.project_commands;
  }
  // Reached only with a value outside the listed kinds; leaving out a default case lets the
  // compiler warn when a new kind is added.
  return std::nullopt;
}

// The record column holds the whole asset as JSON, while scope, kind, name and update time are
// repeated in columns of their own. Build both from the same record, or the columns and the JSON
// drift apart.
db::AgentAssetRow asset_row(const AgentAssetRecord& a) {
  const auto* project = std::get_if<AgentDocScope::Project>(&a.scope.v);
  return db::AgentAssetRow{.id = a.id.to_string(),
                           .project_id = project ? std::optional<std::string>(project->project_id.to_string()) : std::nullopt,
                           .kind = std::string(rec::enum_name(a.kind)),
                           .name = a.name,
                           .record = rec::to_json(a),
                           .updated_at = a.updated_at};
}

}  // namespace

// Works on its own copy and returns it normalised: the tools are sorted without duplicates and the
// id is recomputed. Callers must store the returned record, not the one they passed in.
Result<AgentAssetRecord> validate_agent_asset(AgentAssetRecord asset) {
  const auto kind = std::string(rec::enum_name(asset.kind));
  // Only a command's name may contain "/": "git/commit" is accepted for a command and refused for
  // a skill or an agent.
  if (!safe_relative_path(asset.name) || (asset.kind != AgentAssetKind::Command && asset.name.find('/') != std::string::npos))
    return failf("invalid {} name '{}'", kind, asset.name);
  if (asset.files.empty() || asset.files.size() > kMaxAssetFiles) return failf("an asset needs between 1 and {} files", kMaxAssetFiles);
  std::set<std::string> paths;
  std::size_t total = 0;
  for (const auto& f : asset.files) {
    if (!safe_relative_path(f.path)) return failf("unsafe asset file path '{}'", f.path);
    if (!paths.insert(f.path).second) return failf("duplicate asset file '{}'", f.path);
    if (f.binary) {
      if (asset.kind != AgentAssetKind::Skill) return failf("a {} cannot hold binary files", kind);
      // The content is decoded only to prove that it can be decoded and to measure it. The record
      // keeps the encoded text, and the limit for a binary file applies to the decoded size.
      auto bytes = decode_asset_file(f.path, f.content);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      if (bytes->size() > kMaxBinaryAssetBytes) return failf("binary file '{}' exceeds {} bytes", f.path, kMaxBinaryAssetBytes);
    } else if (f.content.size() > kMaxAgentDocBytes) {
      return failf("asset file '{}' exceeds {} bytes", f.path, kMaxAgentDocBytes);
    }
    // Adds the content as it was sent, so a binary file counts here with its encoded length.
    total += f.content.size();
  }
  if (total > kMaxAssetTotalBytes) return failf("{} '{}' exceeds {} bytes in total", kind, asset.name, kMaxAssetTotalBytes);
  if (asset.kind != AgentAssetKind::Skill && asset.files.size() != 1) return failf("a {} is a single file", kind);
  // The path must match exactly, so a "docs/SKILL.md" does not meet the requirement.
  if (asset.kind == AgentAssetKind::Skill && !paths.contains("SKILL.md")) return fail("a skill needs a SKILL.md");
  // std::unique drops only neighbouring duplicates, so the sort has to come first: {"b", "a", "b"}
  // becomes {"a", "b", "b"} and then {"a", "b"}.
  std::sort(asset.providers.begin(), asset.providers.end());
  asset.providers.erase(std::unique(asset.providers.begin(), asset.providers.end()), asset.providers.end());
  if (asset.providers.empty()) return fail("choose at least one tool");
  const bool user = std::holds_alternative<AgentDocScope::User>(asset.scope.v);
  for (const auto& key : asset.providers) {
    const auto* tool = agent_tool_by_name(key);
    if (!tool) return failf("unknown tool '{}'", key);
    // In user scope a folder for the kind is not enough; the tool must have a user folder as well.
    if (!asset_folder(*tool, asset.kind, user) || (user && !tool->user_folder))
      return failf("{} has no {} location in this scope", tool->label, kind);
  }
  // Replaces whatever id the client sent with the one derived from scope, kind and name, so saving
  // the same asset again updates its row instead of adding a second one.
  asset.id = agent_asset_key(asset.scope, asset.kind, asset.name);
  return asset;
}

// One unreadable record fails the whole list, so the client gets an error and not a list with
// silent gaps.
Result<std::vector<AgentAssetRecord>> list_agent_assets(db::Database& db) {
  auto rows = step(db::load_agent_assets(db), "list agent assets");
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<AgentAssetRecord> out;
  for (const auto& row : *rows) {
    auto asset = step(rec::read<AgentAssetRecord>(row), "list agent assets");
    if (!asset) return std::unexpected(std::move(asset.error()));
    out.push_back(std::move(*asset));
  }
  return out;
}

// Expects a record that validate_agent_asset returned, since the id it computed selects the row to
// replace.
Result<AgentAssetRecord> save_agent_asset(db::Database& db, AgentAssetRecord asset) {
  const auto now = Timestamp::now();
  auto existing = step(db::load_agent_asset(db, asset.id.to_string()), "read the existing asset");
  if (!existing) return std::unexpected(std::move(existing.error()));
  // A new asset starts now; an existing one keeps its first creation time. When the old record
  // cannot be read, the save still goes ahead with the current time.
  asset.created_at = now;
  if (*existing)
    if (auto old = rec::read<AgentAssetRecord>(**existing)) asset.created_at = old->created_at;
  asset.updated_at = now;
  // Saving an asset that was deleted earlier clears the mark and brings it back under the same id.
  asset.deleted = false;
  if (auto r = step(db::upsert_agent_asset(db, asset_row(asset)), "save agent asset"); !r) return std::unexpected(std::move(r.error()));
  return asset;
}

// Overwrites the row with a tombstone instead of removing it. An unknown id and an asset already
// deleted both succeed without a write, so a repeated delete leaves the first deletion's time
// alone.
Result<void> delete_agent_asset(db::Database& db, const Uuid& id) {
  auto existing = step(db::load_agent_asset(db, id.to_string()), "read the existing asset");
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) return {};
  auto old = rec::read<AgentAssetRecord>(**existing);
  if (!old || old->deleted) return {};
  return step(db::upsert_agent_asset(db, asset_row(asset_tombstone(std::move(*old), Timestamp::now()))), "delete agent asset");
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

// Takes created_at from the stored row when there is one and ignores the value the client sent;
// updated_at is set to the current time on each save.
Result<AgentDocRecord> save_agent_doc(db::Database& db, AgentDocRecord doc) {
  const auto now = Timestamp::now();
  auto existing = step(db::load_agent_doc(db, doc.id.to_string()), "read the existing doc");
  if (!existing) return std::unexpected(std::move(existing.error()));
  doc.created_at = *existing ? (*existing)->created_at : now;
  doc.updated_at = now;
  if (auto r = step(db::upsert_agent_doc(db, row_of(doc)), "save agent doc"); !r) return std::unexpected(std::move(r.error()));
  return doc;
}

// Replaces the client's updated_at with this node's time and returns the stamped record, so the
// reply shows what was stored.
Result<AgentVarsRecord> store_agent_vars(db::Database& db, AgentVarsRecord vars) {
  vars.updated_at = Timestamp::now();
  if (auto r = step(db::save_agent_vars(db, vars), "save agent variables"); !r) return std::unexpected(std::move(r.error()));
  return vars;
}

// Each handler that needs the services holds its own shared_ptr to them, so they live at least as
// long as the table. The database is tested before use because a node may run without one.
void add_agent_config_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  using namespace server_message;
  table.on<ClientMessageKind::ListAgentProviders>([](RequestContext) { return ServerMessage::make(AgentProviders{agent_provider_infos()}); });
  table.on<ClientMessageKind::ListAgentDocs>([services](RequestContext) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    // Capturing by reference works because the coroutine stays suspended, with its locals and
    // services alive, until the blocking work has handed back its result.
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
    // Only a storage error is looked at, so the reply names the requested id even if no such doc
    // was stored. Unlike an asset, a doc leaves no tombstone from this code.
    auto deleted = co_await run_blocking(*services->blocking,
                                         [&] { return step(db::delete_agent_doc(*services->db, request.id.to_string()), "delete agent doc"); });
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    co_return Replies{ServerMessage::make(AgentDocDeleted{request.id})};
  });
  table.on<ClientMessageKind::ListAgentAssets>([services](RequestContext) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    auto assets = co_await run_blocking(*services->blocking, [&] { return list_agent_assets(*services->db); });
    if (!assets) co_return std::unexpected(std::move(assets.error()));
    co_return Replies{ServerMessage::make(AgentAssets{std::move(*assets)})};
  });
  table.on<client_message::SaveAgentAsset>([services](RequestContext, client_message::SaveAgentAsset& request) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    auto checked = validate_agent_asset(request.asset);
    if (!checked) co_return Replies{ServerMessage::make(AgentAssetError{checked.error().to_string()})};
    // Stores the normalised record from the check and not request.asset, which may still hold
    // duplicate tools or another id.
    auto saved = co_await run_blocking(*services->blocking, [&] { return save_agent_asset(*services->db, std::move(*checked)); });
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return Replies{ServerMessage::make(AgentAssetSaved{std::move(*saved)})};
  });
  table.on<client_message::DeleteAgentAsset>([services](RequestContext, client_message::DeleteAgentAsset& request) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    auto deleted = co_await run_blocking(*services->blocking, [&] { return delete_agent_asset(*services->db, request.id); });
    if (!deleted) co_return std::unexpected(std::move(deleted.error()));
    co_return Replies{ServerMessage::make(AgentAssetDeleted{request.id})};
  });
  table.on<ClientMessageKind::GetAgentVars>([services](RequestContext) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    auto vars = co_await run_blocking(*services->blocking, [&] { return step(db::load_agent_vars(*services->db), "load agent variables"); });
    if (!vars) co_return std::unexpected(std::move(vars.error()));
    co_return Replies{ServerMessage::make(AgentVars{std::move(*vars)})};
  });
  table.on<client_message::SaveAgentVars>([services](RequestContext, client_message::SaveAgentVars& request) -> asio::awaitable<Result<Replies>> {
    if (!services->db) co_return fail("no database on this node");
    // Refused variables are answered with AgentDocError, the same message as a refused doc, so a
    // client has to handle it for both requests.
    if (auto refused = validate_agent_vars(request.vars)) co_return Replies{ServerMessage::make(AgentDocError{*refused})};
    auto saved = co_await run_blocking(*services->blocking, [&] { return store_agent_vars(*services->db, request.vars); });
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    co_return Replies{ServerMessage::make(AgentVars{std::move(*saved)})};
  });
}

}  // namespace wendro::daemon::agent
