#pragma once
// Where a session manager's agent programs run their tasks (each program's readers and exit
// watch, on a strand of its own) and where their blocking steps go (the kill and the reap, the
// exit report). Start-up names the daemon's loop and blocking pool before it shares the manager;
// a manager nobody named them for (a test's) gets a loop of one thread and a small pool of its
// own at its first use, ended with the manager. The manager keeps them
// (`SessionManager::set_runtime`, `SessionManager::runtime`); these are the programs' names for
// the two.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

namespace wendro::daemon {
class SessionManager;
}

namespace wendro::daemon::session {

struct ProgramRuntime {
  boost::asio::any_io_executor loop;
  boost::asio::thread_pool* blocking = nullptr;
};

// Both outlive every program of the manager.
void set_program_runtime(const SessionManager& sessions, boost::asio::any_io_executor loop, boost::asio::thread_pool& blocking);
ProgramRuntime program_runtime(const SessionManager& sessions);

}  // namespace wendro::daemon::session
