#pragma once
// Adopting a process started outside the daemon: it becomes a session of mode "adopted" that is
// listed and announced like any other, reaped when the process ends and killed (with its
// process tree) on request. The daemon gets no terminal of it: no output, no input.
//
// Only a process of the daemon's own account is adopted; a daemon that runs as root adopts a
// process of another account only when the request names that account. The process's start
// time is recorded with its pid, and the process is only ever killed while the pid still names
// the process that started then. Process 1 and the daemon itself are never adopted.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "daemon/session/session_manager.hpp"
#include "daemon/session_process/process_services.hpp"
#include "protocol/client_message/sessions.hpp"
#include "protocol/server_message/server_message.hpp"
#include "util/error.hpp"

namespace wendro::daemon::session_process {

struct AdoptRequest {
  std::uint32_t pid = 0;
  std::optional<std::string> name;
  std::optional<std::string> working_dir;  // "." when none
  std::optional<std::string> run_as_user;  // the account the process runs as, when not ours
};

// The account whose processes may be adopted: the named one when this daemon runs as root, its
// own otherwise. Errors: "unknown user <name>", "this daemon runs as <own> and adopts only its
// own processes" (another account named by a daemon that is not root).
struct AdoptAccount {
  std::string name;
  uid_t uid = 0;
};
Result<AdoptAccount> adopt_account(const std::optional<std::string>& named);

// The real, effective, saved and file-system user ids of a running process; none when it is gone.
std::optional<std::vector<uid_t>> process_user_ids(pid_t pid);

// Checks the process and registers its session. Errors: "no process with PID <pid> found",
// "process 1 is the system's init process and cannot be adopted", "process <pid> is this daemon
// and cannot be adopted", "process <pid> runs as another user; only processes of <account> can
// be adopted", and those of `adopt_account`.
Result<SessionInfo> adopt_external_process(SessionManager& sessions, const AdoptRequest& request);

// The request handler: one `session_created` (also announced and audited) or one `error`.
std::vector<ServerMessage> adopt_session(const ProcessServices& services, const client_message::AdoptSession& request);

}  // namespace wendro::daemon::session_process
