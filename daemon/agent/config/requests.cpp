#include "daemon/agent/config/requests.hpp"

#include <set>

#include <fmt/format.h>

#include "daemon/db/agents/config_tables.hpp"
#include "daemon/db/agents/doc_records.hpp"
#include "protocol/peer_message/replication.hpp"
#include "protocol/agent_config/coding_tools.hpp"
#include "protocol/agent_config/config_errors.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/agent/derived_ids.hpp"
#include "protocol/agent_config/agent_assets.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/config.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent {

namespace asio = boost::asio;
using server::RequestContext;
using Replies = std::vector<ServerMessage>;


namespace {

Result<AgentDocRecord> record_of(const db::AgentDocRow& row) { return db::agent_doc_record(row); }
db::AgentDocRow row_of(const AgentDocRecord& doc) { return db::agent_doc_row(doc); }

// "failed to <step>: <cause>", the storage failure of a step.
template <class T>
Result<T> step(Result<T> r, std::string_view name) {
  if (!r) return failf("failed to {}: {}", name, r.error().to_string());
  return r;
}

}  // namespace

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

namespace {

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

Result<AgentAssetRecord> save_agent_asset(db::Database& db, AgentAssetRecord asset) {
  const auto now = Timestamp::now();
  auto existing = step(db::load_agent_asset(db, asset.id.to_string()), "read the existing asset");
  if (!existing) return std::unexpected(std::move(existing.error()));
  asset.created_at = now;
  if (*existing)
    if (auto old = rec::read<AgentAssetRecord>(**existing)) asset.created_at = old->created_at;
  asset.updated_at = now;
  asset.deleted = false;
  if (auto r = step(db::upsert_agent_asset(db, asset_row(asset)), "save agent asset"); !r) return std::unexpected(std::move(r.error()));
  return asset;
}

Result<std::optional<AgentAssetRecord>> delete_agent_asset(db::Database& db, const Uuid& id) {
  auto existing = step(db::load_agent_asset(db, id.to_string()), "read the existing asset");
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) return std::optional<AgentAssetRecord>{};
  auto old = rec::read<AgentAssetRecord>(**existing);
  if (!old || old->deleted) return std::optional<AgentAssetRecord>{};
  auto tombstone = asset_tombstone(std::move(*old), Timestamp::now());
  if (auto r = step(db::upsert_agent_asset(db, asset_row(tombstone)), "delete agent asset"); !r)
    return std::unexpected(std::move(r.error()));
  return std::optional<AgentAssetRecord>{std::move(tombstone)};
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

Result<void> store_replicated_agent_doc(db::Database& db, const AgentDocRecord& doc) {
  return step(db::upsert_agent_doc(db, row_of(doc)), "save agent doc");
}

Result<AgentVarsRecord> store_agent_vars(db::Database& db, AgentVarsRecord vars) {
  vars.updated_at = Timestamp::now();
  if (auto r = step(db::save_agent_vars(db, vars), "save agent variables"); !r) return std::unexpected(std::move(r.error()));
  return vars;
}

void broadcast_agent_config_mutation(const std::function<void(PeerMessage)>& gossip, PeerMessage mutation) {
  // Standalone: nothing to tell. The reply never depends on the broadcast.
  if (gossip) gossip(std::move(mutation));
}

ServerMessage handle_cluster_agent_request(const ClientMessage& request, db::Database* db,
                                           const std::function<void(PeerMessage)>& gossip) {
  using namespace server_message;
  namespace cm = client_message;
  namespace pm = ::wendro::peer_message;
  const auto kind = request.kind;
  if (kind == ClientMessageKind::ListAgentProviders) return ServerMessage::make(AgentProviders{agent_provider_infos()});
  if (!db) return agent_config_error_reply(kind, "no database on this node");
  // The steps' errors already read "failed to {step}: {cause}".
  auto failed = [kind](const Error& e) { return agent_config_error_reply(kind, e.to_string()); };
  switch (kind) {
    case ClientMessageKind::ListAgentDocs: {
      auto docs = list_agent_docs(*db);
      if (!docs) return failed(docs.error());
      return ServerMessage::make(AgentDocs{std::move(*docs)});
    }
    case ClientMessageKind::SaveAgentDoc: {
      const auto* save = request.get<cm::SaveAgentDoc>();
      if (!save) break;
      if (auto refused = validate_agent_doc(save->doc)) return ServerMessage::make(AgentDocError{*refused});
      auto saved = save_agent_doc(*db, save->doc);
      if (!saved) return failed(saved.error());
      broadcast_agent_config_mutation(gossip, PeerMessage::make(pm::AgentDocUpserted{*saved}));
      return ServerMessage::make(AgentDocSaved{std::move(*saved)});
    }
    case ClientMessageKind::DeleteAgentDoc: {
      const auto* del = request.get<cm::DeleteAgentDoc>();
      if (!del) break;
      if (auto r = step(db::delete_agent_doc(*db, del->id.to_string()), "delete agent doc"); !r) return failed(r.error());
      // Told also when no row had the id: a peer may still hold one.
      broadcast_agent_config_mutation(gossip, PeerMessage::make(pm::AgentDocRemoved{del->id}));
      return ServerMessage::make(AgentDocDeleted{del->id});
    }
    case ClientMessageKind::ListAgentAssets: {
      auto assets = list_agent_assets(*db);
      if (!assets) return failed(assets.error());
      return ServerMessage::make(AgentAssets{std::move(*assets)});
    }
    case ClientMessageKind::SaveAgentAsset: {
      const auto* save = request.get<cm::SaveAgentAsset>();
      if (!save) break;
      auto checked = validate_agent_asset(save->asset);
      if (!checked) return ServerMessage::make(AgentAssetError{checked.error().to_string()});
      auto saved = save_agent_asset(*db, std::move(*checked));
      if (!saved) return failed(saved.error());
      broadcast_agent_config_mutation(gossip, PeerMessage::make(pm::AgentAssetUpserted{*saved}));
      return ServerMessage::make(AgentAssetSaved{std::move(*saved)});
    }
    case ClientMessageKind::DeleteAgentAsset: {
      const auto* del = request.get<cm::DeleteAgentAsset>();
      if (!del) break;
      auto tombstone = delete_agent_asset(*db, del->id);
      if (!tombstone) return failed(tombstone.error());
      if (*tombstone) broadcast_agent_config_mutation(gossip, PeerMessage::make(pm::AgentAssetUpserted{std::move(**tombstone)}));
      return ServerMessage::make(AgentAssetDeleted{del->id});
    }
    case ClientMessageKind::GetAgentVars: {
      auto vars = step(db::load_agent_vars(*db), "load agent variables");
      if (!vars) return failed(vars.error());
      return ServerMessage::make(AgentVars{std::move(*vars)});
    }
    case ClientMessageKind::SaveAgentVars: {
      const auto* save = request.get<cm::SaveAgentVars>();
      if (!save) break;
      if (auto refused = validate_agent_vars(save->vars)) return ServerMessage::make(AgentDocError{*refused});
      auto saved = store_agent_vars(*db, save->vars);
      if (!saved) return failed(saved.error());
      broadcast_agent_config_mutation(gossip, PeerMessage::make(pm::AgentVarsUpdated{*saved}));
      return ServerMessage::make(AgentVars{std::move(*saved)});
    }
    default:
      break;
  }
  return agent_config_error_reply(kind, "not a cluster-wide agent request");
}

void add_agent_config_handlers(server::HandlerTable& table, std::shared_ptr<const AgentServices> services) {
  using K = ClientMessageKind;
  for (const K kind : {K::ListAgentProviders, K::ListAgentDocs, K::SaveAgentDoc, K::DeleteAgentDoc, K::ListAgentAssets,
                       K::SaveAgentAsset, K::DeleteAgentAsset, K::GetAgentVars, K::SaveAgentVars}) {
    table.add(kind, [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      auto serve = [&] { return handle_cluster_agent_request(request, services->db.get(), services->gossip_record); };
      ServerMessage reply;
      if (services->blocking && request.kind != K::ListAgentProviders)
        reply = co_await run_blocking(*services->blocking, serve);
      else
        reply = serve();
      co_return server::send_to_client(ctx.out, reply);
    });
  }
}

}  // namespace wendro::daemon::agent
