#pragma once
// The two branches of a run start (daemon/scheduler/runs/start.cpp): a shell run's record and its session
// (daemon/scheduler/runs/start_shell.cpp), and an agent run's turn (daemon/scheduler/runs/start_agent.cpp).

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/scheduler/scheduler.hpp"

namespace wendro::daemon::scheduler {

// The run recorded (the task moved on first: a crash between the two loses this run's record
// rather than firing the same due time again after the restart) and its in-flight entry made.
boost::asio::awaitable<PreparedShellRun> prepare_shell_run(const SchedulerHandle& s, const Task& task,
                                                           const std::string& command_line, std::uint32_t attempt,
                                                           const std::optional<std::string>& run_as,
                                                           const std::string& working_dir);
// Once the run's record is stored.
boost::asio::awaitable<Result<void>> launch_shell_run(const SchedulerHandle& s, const PreparedShellRun& prepared);
// Every write queued so far is in the store.
boost::asio::awaitable<void> store_barrier(const SchedulerHandle& s);

// The agent branch: the run stored, the launcher (waited for up to 120 s), the agent that
// takes the turn, its in-flight entry, then the prompt.
boost::asio::awaitable<Result<void>> start_agent_run(const SchedulerHandle& s, const Task& task, const AgentTaskSpec& spec,
                                                     std::uint32_t attempt, const std::optional<std::string>& run_as,
                                                     const std::string& working_dir);

}  // namespace wendro::daemon::scheduler
