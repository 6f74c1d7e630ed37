#pragma once
// What spawn_sdk_process (daemon/session/agent_program/sdk/process.cpp) hands the program's tasks (daemon/session/agent_program/sdk/process_tasks.cpp):
// the drain of its two readers and the watch of its end.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// The two readers (standard output, standard error) as the exit watch follows them. The exit
// is reported once each has taken everything the program wrote: its pipe's end, or every byte
// the pipe held when the program ended (a write to a pipe is done once it is in the pipe). A
// reader held back by a slow capture is still owed bytes, and the watch waits for it; once
// nothing is owed, a descendant that keeps a pipe open delays the report by at most kDrainLimit.
// So the program's last lines, and the conversation id they carry, come before its turn's end.
struct ReaderDrain {
  enum Stream { kStdout = 0, kStderr = 1 };
  struct Reader {
    std::atomic<std::uint64_t> taken{0};  // bytes read and handed on as lines
    std::atomic<bool> ended{false};
    platform::UniqueFd probe;  // another descriptor of the pipe's read end: what still waits in it
  };
  std::array<Reader, 2> readers;
  std::atomic<int> open{2};
  async::ChangeSignal done;  // a reader took bytes or ended

  void took(Stream s, std::size_t bytes) {
    readers[s].taken += bytes;
    done.notify();
  }
  void finished(Stream s) {
    if (readers[s].ended.exchange(true)) return;
    --open;
    done.notify();
  }
};

// How long the exit report waits for a pipe's end once its reader has taken every byte the
// program left in it: a descendant may hold the pipe open for as long as it lives.
inline constexpr auto kDrainLimit = std::chrono::seconds(2);

// The reader tasks of a spawned program: read_sdk_stdout and read_sdk_stderr, each telling
// `drain` what it took (the drain's end of the stream is told by the spawn, which also sees a
// task that failed).
boost::asio::awaitable<void> read_sdk_stdout(platform::UniqueFd out, StdoutLineSink sink, std::shared_ptr<ReaderDrain> drain);
boost::asio::awaitable<void> read_sdk_stderr(platform::UniqueFd err, StderrLineSink sink, std::shared_ptr<ReaderDrain> drain);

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
