// The process listing of one session (activity.hpp); presence_scan.cpp runs the presence scan.
#include "daemon/session_supervision/activity.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/session_supervision/process_scan.hpp"
#include "protocol/server_message/files/files.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session_supervision {
namespace asio = boost::asio;

namespace {

const Log& handler_log() {
  static const Log l("wendro_daemon::server::session_handlers");
  return l;
}
const Log& idle_log() {
  static const Log l("wendro_daemon::notifications::agent_idle");
  return l;
}

// The error and its causes, outermost first, joined by ": ".
std::string chain_text(const Error& e) { return e.to_string(); }

}  // namespace

std::optional<std::uint32_t> session_root_process(const session::Session& session) {
  return session.with_state([](const session::SessionState& st) -> std::optional<std::uint32_t> {
    if (st.terminal && st.child_pid) return st.child_pid;
    return st.info.adopted_pid;
  });
}

asio::awaitable<Result<std::vector<SessionProcess>>> session_processes(session::Session& session,
                                                                       asio::thread_pool& blocking) {
  const auto root = session_root_process(session);
  if (!root) co_return std::vector<SessionProcess>{};
  const std::uint32_t pid = *root;
  bool broke = false;
  auto listed = co_await run_blocking(blocking, [pid, &broke]() -> std::vector<SessionProcess> {
    try {
      return describe_session_processes(snapshot_processes(), pid);
    } catch (const std::exception&) {
      broke = true;
      return {};
    }
  });
  if (broke) co_return fail("process scan task failed");
  co_return listed;
}

asio::awaitable<Result<std::vector<SessionProcess>>> session_activity(SessionManager& sessions, const Uuid& id,
                                                                      asio::thread_pool& blocking) {
  auto s = sessions.get_session(id);
  if (!s) co_return std::unexpected(s.error());
  auto session = *s;
  co_return co_await session_processes(*session, blocking);
}

asio::awaitable<std::vector<ServerMessage>> get_session_activity(SessionManager& sessions, asio::thread_pool& blocking,
                                                                 client_message::GetSessionActivity request) {
  const Uuid id = request.session_id;
  auto listed = co_await session_activity(sessions, id, blocking);
  if (!listed) {
    handler_log().warn("get_session_activity failed",
                       {kv("session_id", id.to_string()), kv("error", listed.error().to_string())});
    co_return std::vector<ServerMessage>{ServerMessage::make(server_message::SessionActivityError{
        .session_id = id, .request_id = std::move(request.request_id), .message = chain_text(listed.error())})};
  }
  co_return std::vector<ServerMessage>{ServerMessage::make(server_message::SessionActivity{
      .session_id = id, .request_id = std::move(request.request_id), .processes = std::move(*listed)})};
}

asio::awaitable<Result<bool>> terminal_agent_running(SessionManager& sessions, const Uuid& id,
                                                     asio::thread_pool& blocking) {
  auto found = sessions.get_session(id);
  if (!found) co_return std::unexpected(found.error());
  enum class Terminal { exited, none, live };
  std::optional<std::uint32_t> child;
  const Terminal terminal = (*found)->with_state([&](const session::SessionState& st) {
    if (st.exited_at) return Terminal::exited;
    if (!st.terminal) return Terminal::none;
    child = st.child_pid;
    return Terminal::live;
  });
  if (terminal == Terminal::exited) co_return failf("terminal {} has exited", id.to_string());
  if (terminal == Terminal::none) co_return failf("session {} is not a terminal", id.to_string());
  if (!child) co_return false;
  const std::uint32_t pid = *child;
  bool broke = false;
  const bool running = co_await run_blocking(blocking, [pid, &broke] {
    try {
      return agent_in_process_tree(snapshot_processes(), pid);
    } catch (const std::exception&) {
      broke = true;
      return false;
    }
  });
  if (broke) co_return fail("process scan task failed");
  co_return running;
}

asio::awaitable<bool> agent_shell_running(std::weak_ptr<session::Session> weak, asio::thread_pool& blocking) {
  auto session = weak.lock();
  if (!session) co_return false;
  auto listed = co_await session_processes(*session, blocking);
  if (!listed) {
    idle_log().warn("agent shell scan failed",
                    {kv("session_id", session->id().to_string()), kv("error", listed.error().to_string())});
    co_return false;
  }
  for (const auto& p : *listed)
    if (p.agent_started) co_return true;
  co_return false;
}

}  // namespace wendro::daemon::session_supervision
