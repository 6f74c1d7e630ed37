#pragma once
// The agent programs of the node's agent account (Claude Code, Codex and OpenCode): which
// account and which commands are checked, the refresh of their installed and newest versions
// that the AI set-up requests wait for, and the check that repeats every six hours.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "daemon/knowledge/requests/services.hpp"
#include "protocol/agent/providers/provider.hpp"

namespace wendro::knowledge {

inline constexpr std::chrono::seconds kAgentCliFirstCheck{90};
inline constexpr std::chrono::seconds kAgentCliCheckEvery{21600};

struct AgentCliAccount {
  std::optional<std::string> user;  // none: the daemon's own account
  std::string home;
  std::vector<std::pair<AgentProvider, std::string>> programs;  // Claude Code, Codex, OpenCode
};

// None when there is no agent account.
std::optional<AgentCliAccount> agent_cli_check_account(const config::DaemonConfig& config);

// The versions read again where older than `max_age` (the releases at most hourly).
boost::asio::awaitable<void> refresh_agent_programs(const KnowledgeServices& services, std::chrono::seconds max_age);

// The programs behind their newest release, in the table's order.
std::vector<AgentProvider> outdated_agent_providers();

// Marks each listed program as being updated, and starts their updates in the background when
// there are any; the caller does not wait.
void start_agent_cli_updates(const KnowledgeServices& services, std::vector<AgentProvider> providers);

// Runs each listed program's own updater as the agent account, one update at a time on the
// node, then reads the versions again and drops the updated programs' model lists.
boost::asio::awaitable<void> update_agent_clis(const KnowledgeServices& services, std::vector<AgentProvider> providers);

// 90 s after the start, then every six hours: a refresh, then the updates of the programs that
// are behind when auto-update is on, or a note when it is off.
void spawn_agent_program_check(const boost::asio::any_io_executor& executor, std::shared_ptr<const KnowledgeServices> services);

}  // namespace wendro::knowledge
