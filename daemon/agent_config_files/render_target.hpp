#pragma once
// For whom and where agent configuration is written on this node: the accounts a node offers
// (its default agent account first), the account and folders a request means for a scope, and
// the render context templates see (node, system, account, shell, the effective variables).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "daemon/agent_config_files/tool_files.hpp"
#include "daemon/db/projects/projects.hpp"
#include "protocol/agent_config/agent_vars.hpp"
#include "util/platform/os_users.hpp"

namespace wendro::daemon::agent_config_files {

// What a request reads of the node, copied per request.
struct AgentConfigContext {
  std::optional<Uuid> node_id;  // none: standalone
  std::string node_name;        // the display name, else the host name, else "this node"
  std::optional<std::string> default_pty_shell;
  std::optional<std::string> default_session_user;
  std::optional<std::string> default_agent_user;  // the node's default agent account (none: the daemon's own)
  std::map<std::string, std::string, std::less<>> env;
  bool manual_sync = false;  // `[knowledge] agent_sync = "manual"`
  std::vector<db::ProjectRow> projects;
  db::DatabaseHandle db;
};

// "standalone" or the node id.
std::string node_label(const AgentConfigContext& ctx);
std::map<std::string, std::string> effective_agent_vars(const AgentVarsRecord& vars, const std::optional<Uuid>& node_id);
// Never empty when the node's default account has a home: that account first, then every other
// named account that exists with a home folder, in name order.
std::vector<AgentTargetUser> list_agent_accounts(const AgentConfigContext& ctx, const platform::OsUsers& users);
// What templates see for the account: this node, its system, the shell, the effective variables.
AgentRenderContext build_agent_render_context(const AgentConfigContext& ctx, const std::string& user, const std::string& home,
                                              const AgentVarsRecord& vars);
// Errors: "project not found on this node", "'{}' is not an account Wendro can write agent
// configuration for on this node", "failed to load agent variables: {}".
std::expected<AgentFileEnv, std::string> resolve_agent_render_target(const AgentConfigContext& ctx, const platform::OsUsers& users,
                                                                     const AgentDocScope& scope, const std::optional<std::string>& user);

}  // namespace wendro::daemon::agent_config_files
