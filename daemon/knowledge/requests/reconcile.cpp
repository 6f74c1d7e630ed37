#include "daemon/knowledge/requests/reconcile.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "daemon/knowledge/backup/run_state.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/entries.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "daemon/knowledge/setup/setup_checks.hpp"

namespace wendro::knowledge {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The variables of the daemon's environment that move a coding tool's folder.
constexpr std::array<const char*, 3> kToolFolderVariables{"CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME"};

bool is_own_account(const platform::Account& account) { return account.uid == ::geteuid(); }

AiSetupCheck agent_sync_row(const config::DaemonConfig& config) {
  const auto& k = config.knowledge;
  std::optional<std::string> detail;
  if (k.enabled && k.agent_sync == AgentSyncMode::Manual) detail = "manual: send and apply items from Agent Docs";
  return make_setup_check("agent_sync", "Agent Docs sync", AiSetupCheckState::Disabled, std::move(detail));
}

}  // namespace

std::string client_program_path() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path beside = self.parent_path() / "wendro";
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  // A fixed search path, never the daemon's own: the hooks must run this program, not whatever
  // an account put first on its PATH.
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    const fs::path candidate = fs::path(dir) / "wendro";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "wendro";
}

Result<SetupContext> agent_setup_context(const KnowledgeServices& services, const config::DaemonConfig& config) {
  auto account = agent_account(config);
  if (!account) return std::unexpected(std::move(account.error()));
  SetupContext context;
  context.target.home = account->home;
  if (is_own_account(*account))
    for (const char* name : kToolFolderVariables)
      if (const char* value = std::getenv(name)) context.target.env.emplace(name, value);
  // A daemon running as root gives what it writes to the account, itself included.
  if (::geteuid() == 0) context.target.owner = scope::FileOwner{account->uid, account->gid};
  context.client_program = services.client_program;
  if (services.plugin_servers) context.plugin_servers = services.plugin_servers(account->name);
  context.enabled = config.knowledge.enabled;
  return context;
}

std::vector<AiSetupCheck> account_setup_run(const KnowledgeServices& services, const SetupContext& context,
                                            const config::DaemonConfig& config, const std::string& account) {
  auto entries = stored_entries(*services.db);
  if (!entries)
    return {make_setup_check("knowledge", "Knowledge store", AiSetupCheckState::Error, entries.error().to_string())};
  auto checks = collect_setup_checks(context);
  checks.push_back(agent_sync_row(config));
  for (auto& check : instruction_block_checks(*entries, context, services.node_id, account))
    checks.push_back(std::move(check));
  return checks;
}

asio::awaitable<void> reconcile_knowledge_setup(const KnowledgeServices& services) {
  if (!services.db) co_return;
  auto checks = co_await off_loop(services, [&] {
    // One pass at a time, each reading the settings once it runs: a pass that switched AI
    // set-up off is never undone by an older one finishing after it.
    static std::mutex passes;
    std::lock_guard one(passes);
    const auto config = current_config(services);
    auto account = agent_account(*config);
    auto context = agent_setup_context(services, *config);
    if (!account || !context) {
      const std::string why = (account ? context.error() : account.error()).to_string();
      return std::vector<AiSetupCheck>{make_setup_check("account", "Agent account", AiSetupCheckState::Error, why)};
    }
    return account_setup_run(services, *context, *config, account->name);
  });
  const bool account_failed = checks.size() == 1 && checks.front().key == "account";
  if (!account_failed)
    for (const AiSetupCheck& check : setup_check_registry().take_warnings(checks, std::chrono::steady_clock::now()))
      knowledge_log().warn("AI setup check failed", {log::kv("key", check.key), log::kv("detail", check.detail.value_or(""))});
  setup_check_registry().set_checks(std::move(checks));
}

}  // namespace wendro::knowledge
