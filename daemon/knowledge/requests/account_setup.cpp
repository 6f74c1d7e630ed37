#include "daemon/knowledge/requests/account_setup.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "daemon/agent_config_files/config_text.hpp"
#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/entries.hpp"
#include "daemon/knowledge/setup/setup_checks.hpp"

namespace wendro::knowledge {

namespace {

// The variables of the daemon's environment that move a coding tool's folder.
constexpr std::array<const char*, 3> kToolFolderVariables{"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME"};

bool has_a_coding_tool(const AgentSetupTarget& target) {
  const auto tools = coding_tools();
  return std::any_of(tools.begin(), tools.end(),
                     [&](const CodingToolRow& row) { return daemon::agent_config_files::tool_installed(target, row); });
}

// The account of that exact name from the pass's list; one the list lacks (a directory that
// does not enumerate its accounts) is looked up on its own.
Result<platform::Account> listed_account(const std::vector<platform::Account>& listed, const std::string& name) {
  auto it = std::find_if(listed.begin(), listed.end(), [&](const platform::Account& a) { return a.name == name; });
  if (it != listed.end()) return *it;
  return platform::lookup_account(name);
}

// The row as the account's: "key@user", "label (user)".
AiSetupCheck named_for(AiSetupCheck check, const std::string& user) {
  check.key += "@" + user;
  check.label += " (" + user + ")";
  return check;
}

}  // namespace

bool is_own_account(const platform::Account& account) { return account.uid == ::geteuid(); }

AgentSetupTarget account_target(const platform::Account& account) {
  AgentSetupTarget target;
  target.home = account.home;
  if (is_own_account(account))
    for (const char* name : kToolFolderVariables)
      if (const char* value = std::getenv(name)) target.env.emplace(name, value);
  // A daemon running as root gives what it writes to the account, itself included.
  if (::geteuid() == 0) target.owner = scope::FileOwner{account.uid, account.gid};
  return target;
}

std::vector<AiSetupCheck> account_setup_run(const KnowledgeServices& services, const SetupContext& context,
                                            const std::string& account) {
  std::vector<AiSetupCheck> checks = collect_tool_setup_checks(context);
  auto entries = stored_entries(*services.db);
  if (!entries) {
    checks.push_back(make_setup_check("knowledge", "Knowledge store", AiSetupCheckState::Error, entries.error().to_string()));
    return checks;
  }
  for (auto& check : lesson_instruction_checks(*entries, context, services.node_id, account)) checks.push_back(std::move(check));
  return checks;
}

std::vector<AiSetupCheck> other_accounts_setup(const KnowledgeServices& services, const config::DaemonConfig& config,
                                               const std::string& agent_account, std::set<std::string>& reconciled) {
  std::vector<AiSetupCheck> out;
  if (!services.agent_accounts) return out;
  // The user database read once for the pass, not once per account.
  const std::vector<platform::Account> listed = platform::list_accounts();
  for (const std::string& user : services.agent_accounts()) {
    if (user == agent_account) continue;
    auto account = listed_account(listed, user);
    if (!account) {
      out.push_back(account_error_check("account", "Agent account", user, account.error().to_string()));
      continue;
    }
    // The daemon's own account is the agent account's or none: its home holds the daemon's
    // own tools, which are set up for the agent account or left alone.
    if (is_own_account(*account)) continue;
    SetupContext context;
    context.target = account_target(*account);
    if (!has_a_coding_tool(context.target)) continue;
    context.client_program = services.client_program;
    context.enabled = config.knowledge.enabled;
    try {
      if (services.plugin_servers) context.plugin_servers = services.plugin_servers(user);
      if (services.tool_access) context.access = services.tool_access(user);
      for (auto& check : account_setup_run(services, context, user)) out.push_back(named_for(std::move(check), user));
      reconciled.insert(user);
    } catch (...) {
      knowledge_log().warn("knowledge reconcile panicked",
                           {log::kv("user", user), log::kv("error", failure_text(std::current_exception()))});
    }
  }
  return out;
}

}  // namespace wendro::knowledge
