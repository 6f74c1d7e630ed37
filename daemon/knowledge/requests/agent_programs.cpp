#include "daemon/knowledge/requests/agent_programs.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "daemon/agent/programs/cli_checks.hpp"
#include "daemon/config/defaults.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/knowledge/log.hpp"
#include "daemon/knowledge/requests/setup_status.hpp"
#include "util/text/ascii.hpp"
#include "util/text/unicode.hpp"

namespace wendro::knowledge {

namespace asio = boost::asio;

namespace {

std::vector<std::string> outdated_programs() {
  std::vector<std::string> out;
  auto& table = daemon::session::agent_cli_version_table();
  std::lock_guard lock(table.mutex);
  for (const auto& cli : daemon::session::kKnownAgentClis)
    if (auto it = table.entries.find(cli.kind); it != table.entries.end())
      if (it->second.installed && it->second.latest && *it->second.installed < *it->second.latest)
        out.emplace_back(cli.display_name);
  return out;
}

asio::awaitable<void> agent_program_check_loop(std::shared_ptr<const KnowledgeServices> services) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor);
  timer.expires_after(kAgentCliFirstCheck);
  co_await timer.async_wait(asio::use_awaitable);
  for (;;) {
    co_await refresh_agent_programs(*services, std::chrono::seconds(0));
    if (auto behind = outdated_programs(); !behind.empty() && !current_config(*services)->knowledge.cli_auto_update)
      knowledge_log().info("agent CLIs are behind the newest release and auto-update is off; Rava Dorozo offers the update",
                           {log::kv("outdated", fmt::format("{}", fmt::join(behind, ", ")))});
    timer.expires_after(kAgentCliCheckEvery);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

std::optional<AgentCliAccount> agent_cli_check_account(const config::DaemonConfig& config) {
  auto account = agent_account(config);
  if (!account) {
    knowledge_log().debug("no agent account for the agent CLI checks", {log::kv("error", account.error().to_string())});
    return std::nullopt;
  }
  AgentCliAccount out;
  auto own = platform::current_account();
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

void spawn_agent_program_check(const asio::any_io_executor& executor, std::shared_ptr<const KnowledgeServices> services) {
  daemon::spawn_logged(executor, "agent program check", [services = std::move(services)]() -> asio::awaitable<void> {
    co_await agent_program_check_loop(services);
  });
}

}  // namespace wendro::knowledge
