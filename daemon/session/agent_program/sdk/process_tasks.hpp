#pragma once
// What spawn_sdk_process (daemon/session/agent_program/sdk/process.cpp) hands the program's tasks (daemon/session/agent_program/sdk/process_tasks.cpp):
// the drain of its two readers and the watch of its end.

#include <atomic>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/session/agent_program/sdk/event_tap.hpp"
#include "daemon/session/agent_program/sdk/process.hpp"
#include "util/async/change_signal.hpp"
#include "util/platform/process/process.hpp"
#include "util/platform/unique_fd.hpp"
#include "util/platform/process/workload_containment.hpp"

namespace wendro::daemon::session {

// The log of the SDK back end's spawn and tasks.
const Log& sdk_backend_log();

// The readers still reading. The exit is reported once both have seen the end of their stream
// (or kDrainLimit after the exit, for a descendant that keeps the pipes open), so that the
// program's last lines, and the conversation id they carry, come before the end of its turn.
struct ReaderDrain {
  std::atomic<int> open{2};
  async::ChangeSignal done;
  void finished() {
    --open;
    done.notify();
  }
};

struct ExitWatch {
  std::shared_ptr<ReaderDrain> drain;
  platform::Child child;
  platform::UniqueFd kill;  // readable once the kill signal was sent or its sender dropped
  std::shared_ptr<std::atomic<bool>> exited;
  ExitCompletion completion;
  std::string program;
  std::shared_ptr<AgentEventTap> event_tap;
  boost::asio::thread_pool* blocking = nullptr;
};

// Waits for the child's end or the kill signal, whichever comes first (taken in a random order
// when both are ready), then reports the exit code once.
boost::asio::awaitable<void> watch_sdk_exit(std::shared_ptr<ExitWatch> w);

// The program's process tree held at normal priority and in its workload's group: a pass now,
// then the passes that catch the children it starts meanwhile, each on the blocking pool.
boost::asio::awaitable<void> contain_program(platform::Workload workload, boost::asio::thread_pool& pool);

}  // namespace wendro::daemon::session
