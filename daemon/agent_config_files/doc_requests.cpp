#include "daemon/agent_config_files/doc_requests.hpp"

#include "daemon/agent_config_files/assets.hpp"
#include "daemon/agent_config_files/doc_targets.hpp"
#include "daemon/db/agents/config_tables.hpp"
#include "protocol/client_message/agents/ssh_agents.hpp"
#include "protocol/agent_config/asset_checks.hpp"
#include "protocol/agent_config/config_errors.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/agents/config.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::agent_config_files {

namespace asio = boost::asio;
using server::RequestContext;

std::optional<std::string> check_manual_agent_sync(const AgentConfigContext& ctx, bool bulk) {
  if (bulk && ctx.manual_sync) return std::string("this node syncs agent docs manually; apply on this node directly");
  return std::nullopt;
}

std::expected<AgentDocRecord, std::string> load_agent_doc_or_fail(db::Database& db, const Uuid& id) {
  auto row = db::load_agent_doc(db, id.to_string());
  if (!row) return std::unexpected(row.error().to_string());
  if (!*row) return std::unexpected(fmt::format("agent doc {} not found", id.to_string()));
  auto targets = rec::read_text<std::vector<AgentDocTarget>>((*row)->targets_json);
  if (!targets) return std::unexpected(targets.error().to_string());
  AgentDocScope scope{AgentDocScope::User{}};
  if ((*row)->project_id) {
    auto project = Uuid::parse(*(*row)->project_id);
    if (!project) return std::unexpected(project.error().to_string());
    scope.v = AgentDocScope::Project{*project};
  }
  return AgentDocRecord{.id = id, .scope = scope, .shared = (*row)->shared, .targets = std::move(*targets),
                        .created_at = (*row)->created_at, .updated_at = (*row)->updated_at};
}

std::expected<std::vector<AgentAssetRecord>, std::string> load_agent_assets_in_scope(db::Database& db, const AgentDocScope& scope) {
  auto rows = db::load_agent_assets(db);
  if (!rows) return std::unexpected(rows.error().to_string());
  std::vector<AgentAssetRecord> out;
  for (const auto& row : *rows) {
    auto asset = rec::read<AgentAssetRecord>(row);
    if (!asset) return std::unexpected(asset.error().to_string());
    if (!asset->deleted && scope_key(asset->scope) == scope_key(scope)) out.push_back(std::move(*asset));
  }
  return out;
}

namespace {

using Reply = std::expected<ServerMessage, std::string>;
namespace cm = client_message;
namespace sm = server_message;

Reply doc_status(const AgentConfigContext& ctx, const AgentDocRecord& doc, const std::optional<std::string>& user, bool preview) {
  auto env = resolve_agent_render_target(ctx, platform::OsUsers::current(), doc.scope, user);
  if (!env) return std::unexpected(std::move(env.error()));
  auto targets = list_agent_doc_statuses(*ctx.db, *env, doc);
  return ServerMessage::make(sm::AgentDocStatus{
      .node_id = node_label(ctx), .user = env->context.user, .doc_id = doc.id, .preview = preview, .context = env->context, .targets = std::move(targets)});
}

Reply asset_status(const AgentConfigContext& ctx, const AgentDocScope& scope, const std::vector<AgentAssetRecord>& assets,
                   const std::optional<std::string>& user, bool preview) {
  auto env = resolve_agent_render_target(ctx, platform::OsUsers::current(), scope, user);
  if (!env) return std::unexpected(std::move(env.error()));
  auto items = list_agent_asset_statuses(*ctx.db, *env, assets);
  return ServerMessage::make(sm::AgentAssetStatus{.node_id = node_label(ctx), .user = env->context.user, .scope = scope,
                                                  .preview = preview, .context = env->context, .items = std::move(items)});
}

// The failures before a flow's own work read as they are; the flows' own texts say what failed.
Reply serve(const AgentConfigContext& ctx, const ClientMessage& request) {
  if (!ctx.db) return std::unexpected(std::string("no database on this node"));
  auto& db = *ctx.db;
  const auto& users = platform::OsUsers::current();
  if (const auto* r = request.get<cm::DiscoverAgentDocs>()) {
    auto env = resolve_agent_render_target(ctx, users, r->scope, r->user);
    if (!env) return std::unexpected(std::move(env.error()));
    return ServerMessage::make(sm::AgentDocDiscovered{.node_id = node_label(ctx), .user = env->context.user, .scope = r->scope,
                                                      .context = env->context, .files = discover_instruction_files(*env)});
  }
  if (const auto* r = request.get<cm::GetAgentDocStatus>()) {
    auto doc = load_agent_doc_or_fail(db, r->doc_id);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return doc_status(ctx, *doc, r->user, false);
  }
  if (const auto* r = request.get<cm::PreviewAgentDoc>()) {
    if (auto refused = validate_agent_doc(r->doc)) return std::unexpected(std::move(*refused));
    return doc_status(ctx, r->doc, r->user, true);
  }
  if (const auto* r = request.get<cm::ApplyAgentDoc>()) {
    if (auto refused = check_manual_agent_sync(ctx, r->bulk)) return std::unexpected(std::move(*refused));
    auto doc = load_agent_doc_or_fail(db, r->doc_id);
    if (!doc) return std::unexpected(std::move(doc.error()));
    auto env = resolve_agent_render_target(ctx, users, doc->scope, r->user);
    if (!env) return std::unexpected(std::move(env.error()));
    auto results = apply_agent_doc_targets(db, *env, *doc, r->targets, r->overwrite);
    return ServerMessage::make(sm::AgentDocApplied{.node_id = node_label(ctx), .user = env->context.user, .doc_id = doc->id,
                                                   .results = std::move(results)});
  }
  if (const auto* r = request.get<cm::DiscoverAgentAssets>()) {
    auto env = resolve_agent_render_target(ctx, users, r->scope, r->user);
    if (!env) return std::unexpected(std::move(env.error()));
    return ServerMessage::make(sm::AgentAssetsDiscovered{.node_id = node_label(ctx), .user = env->context.user, .scope = r->scope,
                                                         .assets = discover_agent_assets(*env)});
  }
  if (const auto* r = request.get<cm::GetAgentAssetStatus>()) {
    auto assets = load_agent_assets_in_scope(db, r->scope);
    if (!assets) return std::unexpected(fmt::format("failed to load tracked assets: {}", assets.error()));
    return asset_status(ctx, r->scope, *assets, r->user, false);
  }
  if (const auto* r = request.get<cm::PreviewAgentAsset>()) {
    auto checked = validate_agent_asset(r->asset);
    if (!checked) return std::unexpected(checked.error().to_string());
    const AgentDocScope scope = checked->scope;
    return asset_status(ctx, scope, {std::move(*checked)}, r->user, true);
  }
  if (const auto* r = request.get<cm::ApplyAgentAssets>()) {
    if (auto refused = check_manual_agent_sync(ctx, r->bulk)) return std::unexpected(std::move(*refused));
    std::vector<AgentAssetRecord> assets;
    for (const auto& id : r->ids) {
      auto row = db::load_agent_asset(db, id.to_string());
      if (!row) return std::unexpected(fmt::format("failed to load asset: {}", row.error().to_string()));
      if (!*row) return std::unexpected(fmt::format("asset {} not found", id.to_string()));
      auto asset = rec::read<AgentAssetRecord>(**row);
      if (!asset) return std::unexpected(fmt::format("failed to load asset: {}", asset.error().to_string()));
      assets.push_back(std::move(*asset));
    }
    if (assets.empty())
      return ServerMessage::make(sm::AgentAssetsApplied{.node_id = node_label(ctx), .user = r->user.value_or(""), .results = {}});
    for (const auto& asset : assets)
      if (scope_key(asset.scope) != scope_key(assets.front().scope)) return std::unexpected(std::string("apply assets from one scope at a time"));
    auto env = resolve_agent_render_target(ctx, users, assets.front().scope, r->user);
    if (!env) return std::unexpected(std::move(env.error()));
    auto results = apply_agent_assets(db, *env, assets, r->overwrite);
    return ServerMessage::make(sm::AgentAssetsApplied{.node_id = node_label(ctx), .user = env->context.user, .results = std::move(results)});
  }
  if (request.get<cm::ListAgentUsers>()) return list_agent_target_users(ctx, users);
  if (const auto* r = request.get<cm::PruneAgentFiles>()) {
    auto env = resolve_agent_render_target(ctx, users, r->scope, r->user);
    if (!env) return std::unexpected(std::move(env.error()));
    std::optional<AgentDocRecord> doc;
    const Uuid doc_id = scope_doc_id(r->scope);
    if (auto row = db::load_agent_doc(db, doc_id.to_string()); !row) {
      return std::unexpected(fmt::format("failed to load agent doc: {}", row.error().to_string()));
    } else if (*row) {
      auto loaded = load_agent_doc_or_fail(db, doc_id);
      if (!loaded) return std::unexpected(fmt::format("failed to load agent doc: {}", loaded.error()));
      doc = std::move(*loaded);
    }
    auto assets = load_agent_assets_in_scope(db, r->scope);
    if (!assets) return std::unexpected(fmt::format("failed to load tracked assets: {}", assets.error()));
    auto pruned = prune_applied_files(db, *env, r->scope, doc, *assets, r->apply);
    if (!pruned) return std::unexpected(std::move(pruned.error()));
    return ServerMessage::make(sm::AgentPruned{.node_id = node_label(ctx), .user = env->context.user, .scope = r->scope,
                                               .applied = r->apply, .files = std::move(*pruned)});
  }
  return std::unexpected(std::string("not a node-local agent request"));
}

}  // namespace

Uuid scope_doc_id(const AgentDocScope& scope) {
  if (const auto* project = std::get_if<AgentDocScope::Project>(&scope.v)) return project->project_id;
  return kUserAgentDocId;
}

ServerMessage handle_node_agent_request(const AgentConfigContext& ctx, const ClientMessage& request) {
  auto reply = serve(ctx, request);
  if (!reply) return agent_config_error_reply(request.kind, std::move(reply.error()));
  return std::move(*reply);
}

ServerMessage list_agent_target_users(const AgentConfigContext& ctx, const platform::OsUsers& users) {
  return ServerMessage::make(sm::AgentUsers{.node_id = node_label(ctx), .users = list_agent_accounts(ctx, users)});
}

void add_agent_doc_node_handlers(server::HandlerTable& table, std::shared_ptr<const AgentConfigServices> services) {
  using K = ClientMessageKind;
  for (const K kind : {K::DiscoverAgentDocs, K::GetAgentDocStatus, K::PreviewAgentDoc, K::ApplyAgentDoc, K::DiscoverAgentAssets, K::GetAgentAssetStatus,
                       K::PreviewAgentAsset, K::ApplyAgentAssets, K::ListAgentUsers, K::PruneAgentFiles}) {
    table.add(kind, [services](RequestContext ctx, ClientMessage request) -> asio::awaitable<Result<void>> {
      auto run = [&] {
        const AgentConfigContext context = services->capture_agent_request_context ? services->capture_agent_request_context() : AgentConfigContext{};
        return handle_node_agent_request(context, request);
      };
      // Without a pool (a table built only to list its kinds) the work runs here.
      ServerMessage reply;
      if (services->blocking)
        reply = co_await run_blocking(*services->blocking, run);
      else
        reply = run();
      co_return server::send_to_client(ctx.out, reply);
    });
  }
}

}  // namespace wendro::daemon::agent_config_files
