#pragma once
// The task scheduler as this start builds it: shell runs through the session manager, the
// store, the project table for run-as accounts and folders, and the node's default account.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "daemon/config/daemon_config.hpp"
#include "daemon/scheduler/scheduler.hpp"
#include "daemon/startup/server_state.hpp"

namespace wendro::daemon {

std::shared_ptr<scheduler::Scheduler> make_scheduler(const std::shared_ptr<ServerState>& state,
                                                     const config::DaemonConfig& settings);

// Marks the runs an earlier process left running interrupted, loads the tasks, then starts
// the loop. A failed restore is logged and the scheduler starts empty-handed.
// Scheduled sends over the store, the sessions, the agent events and the agent engine.
std::shared_ptr<const scheduler::ScheduledSendServices> make_scheduled_sends(const std::shared_ptr<ServerState>& state);
// Starts the delivery loop; it ends when the services' wake-up is stopped.
void start_scheduled_send_loop(const boost::asio::any_io_executor& executor,
                               const std::shared_ptr<const scheduler::ScheduledSendServices>& services);

// In cluster mode: gives the scheduler this node's cluster id and starts the failover sync
// loop over the cluster node (take-overs only while `tasks.failover` is on).
void start_task_failover(const std::shared_ptr<ServerState>& state);

boost::asio::awaitable<void> start_scheduler(const std::shared_ptr<scheduler::Scheduler>& scheduler,
                                                         boost::asio::thread_pool& blocking);

}  // namespace wendro::daemon
