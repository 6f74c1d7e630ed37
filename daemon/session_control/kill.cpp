#include "daemon/session_control/kill.hpp"

#include <fmt/format.h>

#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/lifecycle/kill.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_control {

boost::asio::awaitable<std::vector<ServerMessage>> kill_session(const ControlServices& services, Uuid session_id) {
  const auto id_text = session_id.to_string();
  handler_log().info("kill_session: received request", {kv("session_id", id_text), kv("is_forwarded", false)});
  auto& sessions = *services.sessions;
  // A session this node does not hold is not reported killed: the local kill still clears
  // what may be left of it (a stored row), and the requester is told it was not found.
  const bool held = sessions.find_session(session_id) != nullptr;
  // Logs "session killed" itself.
  co_await session::kill_local_session(sessions, session_id, *services.blocking, sessions.db());
  if (!held) {
    handler_log().info("kill_session: session not found", {kv("session_id", id_text)});
    co_return std::vector<ServerMessage>{server::error_reply(fmt::format("session {} not found", id_text))};
  }
  audit::audit_session_killed(services.audit, id_text);
  co_return std::vector<ServerMessage>{ServerMessage::make(server_message::SessionKilled{session_id})};
}

}  // namespace wendro::daemon::session_control
