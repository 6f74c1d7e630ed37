#pragma once
// Where a session manager's agent programs run their tasks (each program's readers and exit
// watch, on a strand of its own) and where their blocking steps go (the kill and the reap, the
// exit report). Start-up names the daemon's loop and blocking pool before it shares the manager;
// a manager nobody named them for (a test's) gets a loop of one thread and a small pool of its
// own at its first program, ended with the manager (`end_program_runtime`, from its destructor).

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
// Ends the manager's own loop, if it has one: the pool's steps finish, then the tasks still on
// the loop are dropped (a dropped exit watch kills and reaps its program).
void end_program_runtime(const SessionManager& sessions);

}  // namespace wendro::daemon::session
