#include "daemon/session_process/adopt.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "daemon/core/logging.hpp"
#include "daemon/session/lifecycle/process_liveness.hpp"
#include "protocol/server_message/auth.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/platform/process/kill.hpp"
#include "util/platform/programs/run_as.hpp"

namespace wendro::daemon::session_process {
namespace {

const Log& crud_log() {
  static const Log l("wendro_daemon::session::crud");
  return l;
}
const Log& handler_log() {
  static const Log l("wendro_daemon::server::session_handlers");
  return l;
}

// The start time of a running process the request may adopt, checked again after its owner was
// read, so that a pid reused in between is not taken for the process that was checked.
Result<std::int64_t> adoptable_start(std::uint32_t pid, const AdoptAccount& account) {
  const auto p = static_cast<pid_t>(pid);
  auto gone = [pid] { return failf("no process with PID {} found", pid); };
  if (pid == 0 || static_cast<std::uint32_t>(p) != pid) return gone();
  auto started = platform::process_start_time(p);
  if (!started || !session::process_is_alive(p, started)) return gone();
  if (pid == 1) return fail("process 1 is the system's init process and cannot be adopted");
  if (p == ::getpid()) return failf("process {} is this daemon and cannot be adopted", pid);
  auto ids = process_user_ids(p);
  if (!ids) return gone();
  for (uid_t id : *ids)
    if (id != account.uid)
      return failf("process {} runs as another user; only processes of {} can be adopted", pid, account.name);
  if (platform::process_start_time(p) != started) return gone();
  return *started;
}

}  // namespace

std::optional<std::vector<uid_t>> process_user_ids(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("Uid:")) continue;
    std::istringstream fields(line.substr(4));
    std::vector<uid_t> ids;
    for (unsigned long id; fields >> id;) ids.push_back(static_cast<uid_t>(id));
    if (ids.empty()) return std::nullopt;
    return ids;
  }
  return std::nullopt;
}

Result<AdoptAccount> adopt_account(const std::optional<std::string>& named) {
  auto own = platform::current_account();
  if (!own) return std::unexpected(std::move(own.error()));
  if (!named || *named == own->name) return AdoptAccount{own->name, own->uid};
  if (own->uid != 0) return failf("this daemon runs as {} and adopts only its own processes", own->name);
  auto account = platform::lookup_account(*named);
  if (!account) return failf("unknown user {}", *named);
  return AdoptAccount{account->name, account->uid};
}

Result<SessionInfo> adopt_external_process(SessionManager& sessions, const AdoptRequest& request) {
  auto account = adopt_account(request.run_as_user);
  if (!account) return std::unexpected(std::move(account.error()));
  auto started = adoptable_start(request.pid, *account);
  if (!started) return std::unexpected(std::move(started.error()));

  const Uuid id = Uuid::v4();
  const Timestamp now = Timestamp::now();
  session::SessionState state;
  auto& info = state.info;
  info.id = id;
  info.name = request.name;
  info.mode = SessionMode::Adopted;
  info.working_dir = request.working_dir.value_or(".");
  info.adopted_pid = request.pid;
  info.created_at = info.last_active = now;
  if (request.run_as_user) info.run_as_user = account->name;
  state.adopted_started = *started;
  const SessionInfo adopted = info;

  sessions.insert_session(std::make_shared<session::Session>(std::move(state)));
  sessions.mark_live_owned(id);
  crud_log().info("adopted external process", {kv("session_id", id.to_string()), kv("pid", request.pid),
                                               kv("dir", adopted.working_dir), kv("name", adopted.name.value_or(""))});
  return adopted;
}

std::vector<ServerMessage> adopt_session(const ProcessServices& services, const client_message::AdoptSession& request) {
  handler_log().info("adopt_session: received request",
                     {kv("pid", request.pid), kv("name", request.name.value_or(""))});
  auto& sessions = *services.sessions;
  auto adopted = adopt_external_process(sessions, {.pid = request.pid,
                                                   .name = request.name,
                                                   .working_dir = request.working_dir,
                                                   .run_as_user = request.run_as_user});
  if (!adopted) return {ServerMessage::make(server_message::Error{adopted.error().to_string()})};
  sessions.broadcast_session_update(
      {.kind = session::SessionMutation::Kind::Created, .session = SessionSnapshot{.info = *adopted}, .session_id = adopted->id});
  handler_log().info("adopt_session: session adopted successfully",
                     {kv("session_id", adopted->id.to_string()), kv("pid", request.pid)});
  audit::audit_session_adopted(services.audit, request.pid);
  if (services.session_created) services.session_created(*adopted);
  return {ServerMessage::make(server_message::SessionCreated{*adopted})};
}

}  // namespace wendro::daemon::session_process
