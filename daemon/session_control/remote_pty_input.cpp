#include "daemon/session_control/remote_pty_input.hpp"

#include "daemon/session/remote_session_io.hpp"
#include "daemon/session/session.hpp"
#include "daemon/session_control/handler_log.hpp"

namespace wendro::daemon::session_control {

namespace {

// The owner's claim as this node's copy of the session shows it (the owner announces every
// grant): whether `connection_id` holds it.
bool copy_shows_claim_of(const SessionManager& sessions, const Uuid& session_id, const std::string& connection_id) {
  auto copy = sessions.find_session(session_id);
  if (!copy) return false;
  return copy->with_state([&](const session::SessionState& st) { return st.info.claim_id == connection_id; });
}

}  // namespace

boost::asio::awaitable<std::optional<std::vector<ServerMessage>>> send_pty_input_to_owner(
    SessionManager& sessions, const Uuid& session_id, std::string bytes, const std::string& connection_id) {
  if (sessions.session_is_live(session_id)) co_return std::nullopt;
  co_await session::wait_for_recorded_owner(sessions, session_id);
  auto owner = session::remote_owner(sessions, session_id);
  auto io = session::remote_session_io(sessions);
  if (!owner || !io) co_return std::nullopt;
  // The direct send has no answer: input from a connection that is not known to hold the claim
  // goes as a forwarded request instead, so that the owner's refusal reaches the client.
  if (!copy_shows_claim_of(sessions, session_id, connection_id)) co_return std::nullopt;
  auto sent = co_await io->send_pty_input(*owner, session_id, std::move(bytes), connection_id);
  if (sent) co_return std::vector<ServerMessage>{};
  handler_log().warn("send_pty_input: direct send failed, falling back to forwarding",
                     {kv("session_id", session_id.to_string()), kv("owner_node_id", owner->to_string()),
                      kv("error", sent.error().to_string())});
  co_return std::nullopt;
}

}  // namespace wendro::daemon::session_control
