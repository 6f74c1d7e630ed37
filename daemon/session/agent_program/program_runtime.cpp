#include "daemon/session/agent_program/program_runtime.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace wendro::daemon::session {

namespace {

// A manager's own loop, for a manager start-up did not name the daemon's for.
struct OwnLoop {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  boost::asio::thread_pool blocking{2};
  std::thread runner{[this] { io.run(); }};
  // The pool's steps end before the loop's tasks are dropped: their frames are what the steps
  // work on.
  ~OwnLoop() {
    io.stop();
    runner.join();
    blocking.join();
  }
};

struct Entry {
  ProgramRuntime runtime;
  std::unique_ptr<OwnLoop> own;
};

struct Runtimes {
  std::mutex mutex;
  std::map<const SessionManager*, Entry> by_manager;
};

// Never destroyed: a manager may end while the process ends.
Runtimes& runtimes() {
  static auto* all = new Runtimes;
  return *all;
}

}  // namespace

void set_program_runtime(const SessionManager& sessions, boost::asio::any_io_executor loop, boost::asio::thread_pool& blocking) {
  auto& all = runtimes();
  std::lock_guard lock(all.mutex);
  all.by_manager[&sessions].runtime = {.loop = std::move(loop), .blocking = &blocking};
}

ProgramRuntime program_runtime(const SessionManager& sessions) {
  auto& all = runtimes();
  std::lock_guard lock(all.mutex);
  auto& entry = all.by_manager[&sessions];
  if (!entry.runtime.loop) {
    entry.own = std::make_unique<OwnLoop>();
    entry.runtime = {.loop = entry.own->io.get_executor(), .blocking = &entry.own->blocking};
  }
  return entry.runtime;
}

void end_program_runtime(const SessionManager& sessions) {
  std::unique_ptr<OwnLoop> own;
  {
    auto& all = runtimes();
    std::lock_guard lock(all.mutex);
    auto node = all.by_manager.extract(&sessions);
    if (node) own = std::move(node.mapped().own);
  }
  own.reset();  // outside the lock: the dropped exit watches kill and reap their programs
}

}  // namespace wendro::daemon::session
