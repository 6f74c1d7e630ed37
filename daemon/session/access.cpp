#include "daemon/session/access.hpp"

#include "daemon/core/logging.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/session/output/persist.hpp"
#include "daemon/session/side_tables.hpp"
#include "daemon/session/terminal/command_resolution.hpp"
#include "daemon/session/events.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::session {

namespace {

const Log& pty_log() {
  static const Log log("wendro_daemon::session::pty");
  return log;
}

}  // namespace

Result<std::shared_ptr<Broadcast<OutputChunk>::Receiver>> subscribe_session_output(SessionManager& sessions, const Uuid& id) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(std::move(s.error()));
  return (*s)->with_state([&](SessionState& st) {
    st.info.last_active = Timestamp::now();
    return std::make_shared<Broadcast<OutputChunk>::Receiver>((*s)->output().output.subscribe());
  });
}

bool keeps_chunks_apart(const SessionManager& sessions, const Uuid& id) {
  auto s = sessions.find_session(id);
  return s && s->with_state([](const SessionState& st) { return keeps_chunks_apart(st.info.mode); });
}

Result<void> note_client_attached(SessionManager& sessions, const Uuid& id) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(std::move(s.error()));
  (*s)->with_state([](SessionState& st) {
    ++st.info.attached_clients;  // unsigned: wraps at 32 bits
    st.info.last_active = Timestamp::now();
  });
  return {};
}

Result<void> repaint_session(SessionManager& sessions, const Uuid& id) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(std::move(s.error()));
  return (*s)->with_state([](SessionState& st) -> Result<void> {
    if (!st.terminal) return {};
    return pty_holder::request_pty_repaint(*st.terminal);
  });
}

std::string encode_output_status_line(const Uuid& session_id, std::uint64_t seq, std::string_view data) {
  if (is_status_marker(data) || is_resize_marker(data)) return std::string(data);
  return status_marker(ServerMessage::make(server_message::Output{.session_id = session_id, .seq = seq, .data = std::string(data)}));
}

Result<void> send_claimed_pty_input(SessionManager& sessions, const Uuid& id, std::string bytes,
                                    const std::string& connection_id) {
  auto s = sessions.get_session(id);
  if (!s) return std::unexpected(std::move(s.error()));
  enum class Refusal { none, claim, not_terminal };
  struct Checked {
    Refusal refusal = Refusal::none;
    bool has_terminal = false;
  };
  auto checked = (*s)->with_state([&](SessionState& st) {
    if (!st.claim_connection || *st.claim_connection != connection_id) return Checked{Refusal::claim};
    st.claimed_at = wendro::Clock::real().now_steady() + kClaimLease;
    // Only terminal sessions take terminal input; an SDK or adopted session is left alone
    // rather than taken for a terminal session whose terminal vanished.
    if (st.info.mode != SessionMode::Pty) return Checked{Refusal::not_terminal};
    return Checked{.has_terminal = st.terminal.has_value()};
  });
  if (checked.refusal == Refusal::claim) return fail(std::string(kReadOnly));
  if (checked.refusal == Refusal::not_terminal)
    return failf("session {} is not a terminal session: attach to it to type input", id.to_string());
  if (checked.has_terminal) {
    sessions.note_user_input(id, bytes);
    track_terminal_input(sessions.side_tables().pending_inputs, id, (*s)->output().ring, bytes);
    return send_terminal_input(**s, std::move(bytes));
  }
  if (!sessions.is_owned_here(id)) return failf("session {} owner is not known yet", id.to_string());
  mark_pty_dead(sessions, id);
  return failf("session {} has no active PTY process", id.to_string());
}

void mark_pty_dead(SessionManager& sessions, const Uuid& id) {
  if (!sessions.is_owned_here(id)) {
    pty_log().debug("mark_pty_dead: skipping - not positively owned by this node", {kv("session_id", id.to_string())});
    return;
  }
  auto s = sessions.find_session(id);
  if (!s) return;
  bool marked = s->with_state([&](SessionState& st) {
    if (st.exited_at) return false;
    st.exited_at = wendro::Clock::real().now_steady();
    if (auto worker = std::exchange(st.persist_worker, nullptr)) worker->abort();
    // Published under the session's lock, so the marker is ordered with its other output.
    publish_output_chunk(s->output(), session_killed_marker(id));
    return true;
  });
  if (!marked) return;
  if (auto pushed = sessions.removal_queue().try_push(id); pushed != QueuePush::accepted)
    pty_log().warn("mark_pty_dead: failed to enqueue removal notification",
                   {kv("session_id", id.to_string()), kv("error", pushed == QueuePush::full ? "full" : "closed")});
}

Result<void> type_into_local_terminal(SessionManager& sessions, const Uuid& id, std::string bytes) {
  auto s = sessions.find_session(id);
  if (!s) return fail("session not found in local map");
  if (!s->with_state([](const SessionState& st) { return st.terminal.has_value(); }))
    return failf("session {} has no running terminal", id.to_string());
  sessions.note_user_input(id, bytes);
  track_terminal_input(sessions.side_tables().pending_inputs, id, s->output().ring, bytes);
  return send_terminal_input(*s, std::move(bytes));
}

std::vector<std::string> continue_args_for_restart(std::string_view program, std::vector<std::string> args,
                                                   std::string_view claude_bin) {
  static constexpr std::string_view kFlags[] = {"--resume", "--continue", "-c", "-r"};
  const bool present = std::any_of(args.begin(), args.end(), [](const std::string& a) {
    return std::find(std::begin(kFlags), std::end(kFlags), a) != std::end(kFlags);
  });
  if (!present && is_claude_program(program, claude_bin)) args.emplace_back("--continue");
  return args;
}

}  // namespace wendro::daemon::session
