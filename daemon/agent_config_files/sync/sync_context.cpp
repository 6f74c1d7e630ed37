#include "daemon/agent_config_files/sync/sync_context.hpp"

#include <fmt/format.h>

#include "daemon/agent_config_files/render_target.hpp"
#include "daemon/db/agents/config_tables.hpp"

namespace wendro::daemon::agent_config_files {

std::expected<AgentSyncContext, std::string> user_sync_context(db::Database& db, AgentSyncAccount account) {
  auto vars = db::load_agent_vars(db);
  if (!vars) return std::unexpected(fmt::format("failed to load agent variables: {}", vars.error().to_string()));
  AgentConfigContext node;
  node.node_id = account.node_id;
  node.node_name = account.node_name.empty() ? std::string("this node") : account.node_name;
  AgentSyncContext ctx;
  ctx.files.home = account.home;
  ctx.files.env = std::move(account.env);
  ctx.files.owner = account.owner;
  ctx.files.context = build_agent_render_context(node, account.user, account.home.string(), *vars);
  ctx.holds_secret = std::move(account.holds_secret);
  return ctx;
}

}  // namespace wendro::daemon::agent_config_files
