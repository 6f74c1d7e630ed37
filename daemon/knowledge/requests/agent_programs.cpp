/*
 * Finds the agent command-line programs that lag behind their newest release and gets them
 * updated. A background loop refreshes the shared version table, picks the outdated programs from
 * it and, as the configuration says, updates them or logs their names; then it gives memory back
 * and waits. A requested update takes another way in: it marks the programs as updating and hands
 * them to a callback of the services. Checks and updates take account, home and program paths from
 * the same function, so both look at the same installation.
 */
#include "daemon/knowledge/requests/agent_programs.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/agent/programs/cli_checks.hpp"
#include "daemon/agent/programs/cli_updates.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/core/heap_return.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace asio = boost::asio;

namespace {

std::vector<std::string> display_names(const std::vector<AgentProvider>& providers) {
  std::vector<std::string> out;
  for (const AgentProvider provider : providers)
    for (const auto& cli : daemon::session::kKnownAgentClis)
      if (cli.kind == static_cast<std::uint8_t>(provider)) out.emplace_back(cli.display_name);
  return out;
}

// A check loads the HTTP library and its dependencies (about 10 MB of code touched) and fills
// the heap with the release lookups' replies: both go back to the system as soon as the check
// is done, where the daemon's periodic trim would leave them resident for up to a minute.
asio::awaitable<void> give_back_check_memory(const KnowledgeServices& services) {
  if (!services.blocking) co_return;
  co_await daemon::give_back_pass_memory(*services.blocking);
}

// The services are taken by value so that the coroutine keeps them alive through its waits. The
// loop has no exit of its own; it ends when a wait or a step throws.
asio::awaitable<void> run_agent_cli_checks(std::shared_ptr<const KnowledgeServices> services) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(kAgentCliFirstCheck);
  co_await timer.async_wait(asio::use_awaitable);
  for (;;) {
    co_await refresh_agent_programs(*services, std::chrono::seconds(0));
    auto behind = outdated_agent_providers();
    if (!behind.empty()) {
      // The configuration is fetched anew each round, so switching auto-update takes effect at the
      // next check.
      if (current_config(*services)->knowledge.cli_auto_update) {
        co_await update_agent_clis(*services, std::move(behind));
      } else {
        knowledge_log().info(
            "agent CLIs are behind the newest release and auto-update is off; Rava Dorozo offers the update",
            {log::kv("outdated", fmt::format("{}", fmt::join(display_names(behind), ", ")))});
      }
    }
    co_await give_back_check_memory(*services);
    // Counted from the end of the round, so a long update pushes the next check back instead of
    // overlapping it.
    timer.expires_after(kAgentCliCheckEvery);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

std::optional<AgentCliAccount> agent_cli_check_account(const config::DaemonConfig& config) {
  auto account = own_agent_context(config);
  if (!account) {
    knowledge_log().debug("no agent account for the agent CLI checks", {log::kv("error", account.error().to_string())});
    return std::nullopt;
  }
  AgentCliAccount out;
  auto own = platform::current_account();
  // The user stays unset when the account is the daemon's own, meaning no change of account is
  // needed. ASCII case is ignored: agent account "Dev" and a daemon running as "dev" match. If the
  // daemon's own account cannot be determined, a named account is set.
  if (!account->name.empty() && (!own || !text::iequals_ascii(account->name, own->name))) out.user = account->name;
  out.home = text::lossy_utf8(account->home.string());
  const config::AgentsSection agents = config.agents ? *config.agents : config::default_agents_section();
  out.programs = {{AgentProvider::Claude, agents.claude.bin},
                  {AgentProvider::Codex, agents.codex.bin},
                  {AgentProvider::OpenCode, agents.opencode.bin}};
  return out;
}

asio::awaitable<void> refresh_agent_programs(const KnowledgeServices& services, std::chrono::seconds max_age) {
  if (!services.blocking) co_return;
  auto account = agent_cli_check_account(*current_config(services));
  if (!account) co_return;
  daemon::agent::AgentCliCheckContext context{.programs = std::move(account->programs),
                                              .working_dir = std::move(account->home),
                                              .run_as_user = std::move(account->user),
                                              .env = {},
                                              .blocking = services.blocking};
  co_await daemon::agent::refresh_agent_cli_versions(max_age, context);
}

// The table's mutex is held for the whole scan. A program is listed when both versions are known
// and the installed one is lower: 1.2.0 against 1.3.0 is listed, 1.3.0 against 1.3.0 is not, nor
// is one whose latest version is missing.
std::vector<AgentProvider> outdated_agent_providers() {
  std::vector<AgentProvider> out;
  auto& table = daemon::session::agent_cli_version_table();
  std::lock_guard lock(table.mutex);
  for (const auto& cli : daemon::session::kKnownAgentClis)
    if (auto it = table.entries.find(cli.kind); it != table.entries.end())
      if (it->second.installed && it->second.latest && *it->second.installed < *it->second.latest)
        out.push_back(static_cast<AgentProvider>(cli.kind));
  return out;
}

void start_agent_cli_updates(const KnowledgeServices& services, std::vector<AgentProvider> providers) {
  // Checked before the marking: without a callback to do the work, the programs would be shown as
  // updating with no update under way.
  if (providers.empty() || !services.start_agent_cli_updates) return;
  // Marked before the reply, so the status it carries already shows them being updated.
  for (const AgentProvider provider : providers)
    daemon::session::set_agent_cli_update_state(static_cast<std::uint8_t>(provider), daemon::session::CliUpdating{});
  services.start_agent_cli_updates(std::move(providers));
}

asio::awaitable<void> update_agent_clis(const KnowledgeServices& services, std::vector<AgentProvider> providers) {
  if (!services.blocking || !services.agent_cli_update_lock) co_return;
  auto account = agent_cli_check_account(*current_config(services));
  if (!account) {
    // Nothing runs: the marks of a started update go back to idle.
    for (const AgentProvider provider : providers)
      daemon::session::set_agent_cli_update_state(static_cast<std::uint8_t>(provider), daemon::session::CliUpdateIdle{});
    co_return;
  }
  daemon::agent::AgentCliEnv env{.working_dir = account->home, .programs = account->programs, .run_as_user = account->user};
  daemon::agent::AgentCliUpdater updater{.blocking = services.blocking, .lock = services.agent_cli_update_lock};
  // Holds `services` by reference, which works because the updater is awaited here to its end; the
  // caller must keep `services` alive until then.
  updater.refresh_versions = [&services]() { return refresh_agent_programs(services, std::chrono::seconds(0)); };
  updater.drop_models = services.drop_agent_models;
  (void)co_await daemon::agent::update_outdated_agent_clis(updater, env, providers);
}

// The closure owns the services and passes a copy on, so the loop's own frame holds a share for as
// long as it runs.
void spawn_agent_program_check(const asio::any_io_executor& executor, std::shared_ptr<const KnowledgeServices> services) {
  daemon::spawn_logged(executor, "agent program check", [services = std::move(services)]() -> asio::awaitable<void> {
    co_await run_agent_cli_checks(services);
  });
}

}  // namespace wendro::knowledge
