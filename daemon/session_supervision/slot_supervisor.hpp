#pragma once
// The task that follows one layout slot's session (layout_slot.hpp states the rules), apart
// from its start so that the loop's coroutine compiles in a file of its own.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/session_supervision/layout_slot.hpp"
#include "daemon/session_supervision/restart_budget.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_supervision {

struct SlotSupervisor {
  std::shared_ptr<const SupervisionServices> services;
  Uuid current;
  SlotCreation creation;
  std::string slot;  // the layout slot id, for the log
  CompletionReceiver completions;
  RestartBudget budget;
};

// Follows `sup.current` until the supervision ends; `sup` outlives the task.
boost::asio::awaitable<void> supervise_layout_slot(SlotSupervisor& sup);

}  // namespace wendro::daemon::session_supervision
