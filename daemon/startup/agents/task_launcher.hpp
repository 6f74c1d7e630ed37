#pragma once
// Agent tasks as the daemon runs them: the launcher the scheduler starts, messages, stops and
// checks agent task turns through (over a weak handle of the server state, so it never keeps
// the state alive), and the watcher that finishes a run when its agent's turn has ended.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/scheduler/scheduler.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<scheduler::AgentTaskLauncher> make_task_agent_launcher(std::weak_ptr<ServerState> state);

// Finishes an agent run when its agent goes idle (the reply-ready notice), and, every 30 s,
// the runs older than 60 s whose notice was lost. Lives as long as the daemon.
void start_agent_task_watcher(const boost::asio::any_io_executor& executor, const std::shared_ptr<ServerState>& state);

}  // namespace wendro::daemon
