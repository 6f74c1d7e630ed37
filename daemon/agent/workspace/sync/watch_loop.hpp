#pragma once
// What the workspace watch and its watcher task share.

#include <atomic>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "daemon/agent/services.hpp"
#include "daemon/core/logging.hpp"
#include "util/clock.hpp"
#include "util/platform/files/watch.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

const Log& workspace_watch_log();

// Lists the agent's folder once; a failure is logged with `warning`.
boost::asio::awaitable<void> reconcile_once(const AgentServices& s, const Uuid& agent_id, std::string_view warning);

// Until the folder's watch ends or `stop` is cancelled: each batch of changes, once quiet,
// lists the folder again.
boost::asio::awaitable<void> run_agent_workspace_watcher(std::shared_ptr<const AgentServices> services, Uuid agent_id,
                                                         std::shared_ptr<platform::DirWatcher> watcher,
                                                         std::shared_ptr<Timer> stop,
                                                         std::shared_ptr<std::atomic<bool>> stopping);

}  // namespace wendro::daemon::agent
