#include "client/mcp/factory/project_tools.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "client/factory/board_view.hpp"
#include "client/factory/project_args.hpp"
#include "client/factory/references.hpp"
#include "client/commands/history/text.hpp"
#include "client/mcp/factory/readers.hpp"
#include "client/mcp/factory/tool_link.hpp"
#include "protocol/client_message/factory/factory_company.hpp"
#include "protocol/rec/rec.hpp"
#include "protocol/server_message/factory/factory.hpp"
#include "protocol/server_message/files/projects.hpp"
#include "protocol/server_message/forges.hpp"
#include "util/text/ascii.hpp"

namespace wendro::client::mcp {

namespace cm = client_message;
namespace sm = server_message;
namespace args = factory_args;

namespace {

#define WENDRO_TRY(var, expr)                                              \
  auto var = (expr);                                                       \
  if (!var) co_return std::unexpected(std::move(var.error()))

Task<Result<std::vector<GithubAccountConfig>>> fetch_github_accounts(ToolLink& link) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListGithubAccounts);
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::GithubAccounts);
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->get<sm::GithubAccounts>()->accounts);
}

Task<Result<std::vector<Project>>> fetch_workspaces(ToolLink& link) {
  ClientMessage request = ClientMessage::of(ClientMessageKind::ListProjects);
  DaemonConnection::Accepts accepts = accept_kind(ServerMessageKind::ProjectList);
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->get<sm::ProjectList>()->projects);
}

Task<Result<std::string>> accounts_tool(ToolLink& link) {
  WENDRO_TRY(accounts, co_await fetch_github_accounts(link));
  json::Array rows;
  for (const auto& a : *accounts) rows.push_back(rec::to_value(a));
  co_return render_tool_json(json::Value(std::move(rows)), 4000, link.settings().token);
}

Task<Result<void>> create_repository(ToolLink& link, const FactoryProject& project, FactoryPrepare prepare) {
  const std::string request_id = tool_request_id("");
  DaemonConnection::Accepts accepts = [request_id](const ServerMessage& m) {
    const auto* inspection = m.get<sm::FactoryInspection>();
    return inspection && inspection->request_id == request_id;
  };
  ClientMessage request = ClientMessage::make(
      cm::InspectFactoryProject{.source = project.source, .prepare = std::move(prepare), .request_id = request_id});
  auto reply = co_await link.exchange(std::move(request), std::move(accepts));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  const auto* inspection = reply->get<sm::FactoryInspection>();
  if (!inspection->ok) co_return fail(inspection->message.value_or("the repository could not be created"));
  co_return Result<void>{};
}

Task<Result<std::string>> create_tool(const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  WENDRO_TRY(cluster, co_await factory::fetch_cluster_status(link));
  WENDRO_TRY(accounts, co_await fetch_github_accounts(link));
  WENDRO_TRY(project, factory::build_factory_project(a, board->projects, *accounts, *cluster));
  WENDRO_TRY(prepare, factory::read_create_repo(a, *project));
  if (*prepare) {
    WENDRO_TRY(created, co_await create_repository(link, *project, std::move(**prepare)));
  }
  ClientMessage request = ClientMessage::make(cm::SaveFactoryProject{.project = *project, .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  co_return fmt::format("{}: project {} \"{}\" ({})", *done, project->id.to_string(), project->name,
                        factory::project_source_text(project->source));
}

Task<Result<std::string>> update_tool(const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  WENDRO_TRY(cluster, co_await factory::fetch_cluster_status(link));
  WENDRO_TRY(accounts, co_await fetch_github_accounts(link));
  std::vector<Project> workspaces;
  if (args::member(a, "workspace")) {
    WENDRO_TRY(listed, co_await fetch_workspaces(link));
    workspaces = std::move(*listed);
  }
  WENDRO_TRY(ref, args::required_text(a, "project"));
  WENDRO_TRY(project, factory::resolve_factory_project(board->projects, *ref));
  WENDRO_TRY(patch, factory::build_factory_project_patch(a, **project, *cluster, workspaces));
  ClientMessage request = ClientMessage::make(
      cm::PatchFactoryProject{.project_id = (*project)->id, .patch = std::move(*patch), .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  co_return fmt::format("{}: {}", *done, (*project)->name);
}

// Removal and the dry run: the project named, one request about it.
Task<Result<std::string>> project_action_tool(bool remove, const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(board, co_await factory::fetch_factory_board(link));
  WENDRO_TRY(ref, args::required_text(a, "project"));
  WENDRO_TRY(project, factory::resolve_factory_project(board->projects, *ref));
  ClientMessage request =
      remove ? ClientMessage::make(cm::SaveFactoryProject{.project = factory::removed_project_copy(**project), .request_id = request_id})
             : ClientMessage::make(cm::DryRunFactoryProject{.project_id = (*project)->id, .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  if (remove) co_return fmt::format("{}: {}", *done, (*project)->name);
  co_return fmt::format("{}. The result shows on {} (wendro factory project show).", *done, (*project)->name);
}

// "wendro-factory-" and the name lower-cased, when it is 1 to 16 of a-z, 0-9 and "-".
std::optional<std::string> factory_user_name_for(std::string_view name) {
  const std::string lower = text::ascii_lower(name);
  const std::string user = "wendro-factory-" + lower;
  if (lower.empty() || !factory::is_factory_user_name(user)) return std::nullopt;
  return user;
}

Task<Result<Uuid>> node_arg(const json::Value& a, ToolLink& link) {
  WENDRO_TRY(cluster, co_await factory::fetch_cluster_status(link));
  WENDRO_TRY(node, args::text(a, "node"));
  if (!*node) co_return cluster->node_id;
  co_return resolve_node_ref(*cluster, **node);
}

Task<Result<std::string>> user_create_tool(const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(name, args::required_text(a, "name"));
  const auto user = factory_user_name_for(*name);
  if (!user) co_return failf("'{}' is not a valid name: use 1 to 16 lowercase letters, digits or dashes", *name);
  WENDRO_TRY(node, co_await node_arg(a, link));
  ClientMessage request = ClientMessage::make(cm::CreateFactoryUser{.node_id = *node, .name = *name, .request_id = request_id});
  WENDRO_TRY(done, co_await factory::send_factory_action(link, std::move(request), request_id));
  co_return fmt::format(
      "{}. Sign it in as that user: sudo -iu {} claude auth login (Claude Code), codex login --device-auth (Codex) or "
      "opencode auth login (OpenCode, and OpenRouter with the person's own key); see `wendro factory users sign-in {} "
      "--provider <name>`.",
      *done, *user, *user);
}

Task<Result<std::string>> install_cli_tool(const json::Value& a, ToolLink& link, const std::string& request_id) {
  WENDRO_TRY(user_ref, args::required_text(a, "user"));
  std::string user = *user_ref;
  if (!factory::is_factory_user_name(user)) {
    auto named = factory_user_name_for(user);
    if (!named)
      co_return failf("'{}' is not a factory user or a valid name (1 to 16 lowercase letters, digits or dashes)", user);
    user = *named;
  }
  WENDRO_TRY(provider_word, args::text(a, "provider"));
  AgentProvider provider = AgentProvider::Claude;
  if (*provider_word) {
    if (**provider_word == "codex") provider = AgentProvider::Codex;
    else if (**provider_word == "opencode") provider = AgentProvider::OpenCode;
    else if (**provider_word != "claude") co_return failf("provider must be claude, codex or opencode, not '{}'", **provider_word);
  }
  WENDRO_TRY(node, co_await node_arg(a, link));
  ClientMessage request = ClientMessage::make(
      cm::InstallFactoryUserCli{.node_id = *node, .user = user, .provider = provider, .request_id = request_id});
  co_return co_await factory::send_factory_action(link, std::move(request), request_id);
}

}  // namespace

bool is_factory_project_tool(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "wendro_github_accounts",        "wendro_github_app_check",        "wendro_github_account_update",
      "wendro_factory_user_create",    "wendro_factory_user_install_cli", "wendro_factory_project_create",
      "wendro_factory_project_update", "wendro_factory_project_delete",  "wendro_factory_project_dry_run"};
  return std::ranges::find(kNames, name) != kNames.end();
}

Task<Result<std::string>> call_factory_project_tool(std::string name, json::Value a, const ToolConnectSettings& settings) {
  ToolLink link(settings);
  const std::string request_id = tool_request_id("");
  if (name == "wendro_github_accounts") co_return co_await accounts_tool(link);
  if (name == "wendro_factory_project_create") co_return co_await create_tool(a, link, request_id);
  if (name == "wendro_factory_project_update") co_return co_await update_tool(a, link, request_id);
  if (name == "wendro_factory_project_delete") co_return co_await project_action_tool(true, a, link, request_id);
  if (name == "wendro_factory_project_dry_run") co_return co_await project_action_tool(false, a, link, request_id);
  if (name == "wendro_factory_user_create") co_return co_await user_create_tool(a, link, request_id);
  if (name == "wendro_factory_user_install_cli") co_return co_await install_cli_tool(a, link, request_id);
  co_return failf("unknown factory project tool {}", name);
}

#undef WENDRO_TRY

}  // namespace wendro::client::mcp
