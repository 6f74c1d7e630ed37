#include "daemon/session/agent_program/program_runtime.hpp"

#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session {

void set_program_runtime(const SessionManager& sessions, boost::asio::any_io_executor loop, boost::asio::thread_pool& blocking) {
  sessions.set_runtime(std::move(loop), blocking);
}

ProgramRuntime program_runtime(const SessionManager& sessions) { return sessions.runtime(); }

}  // namespace wendro::daemon::session
