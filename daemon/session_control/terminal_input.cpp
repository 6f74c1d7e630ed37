/*
 * Carries typed bytes, prompts and size changes to a session on this node and turns the outcome
 * into reply messages. Both input handlers try the write first and look for the cause only after
 * it has failed, so a successful write needs no extra lookup here. A resize is split in two:
 * `resize_pty` checks the claim, then changes the terminal, the output marker and the stored size
 * under the session's lock, and `handle_resize_pty` maps its result to a status and publishes the
 * new record once the lock is released.
 */
#include "daemon/session_control/terminal_input.hpp"

#include <fmt/format.h>

#include "daemon/pty_holder/terminal/session_terminal.hpp"
#include "daemon/server/ws/send_to_client.hpp"
#include "daemon/session/agent_program/sdk/input.hpp"
#include "daemon/session/access.hpp"
#include "daemon/session_control/handler_log.hpp"
#include "protocol/rec/enum_name.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::session_control {

namespace {

const Log& pty_log() {
  static const Log log("wendro_daemon::session::pty");
  return log;
}

// Echoes the requested size whatever the status, so after a refusal or a failure `cols` and `rows`
// need not be the terminal's actual size.
ServerMessage resize_result(const ResizeRequest& r, PtyResizeStatus status, std::optional<std::string> message) {
  return ServerMessage::make(server_message::PtyResizeResult{.session_id = r.session_id,
                                                             .request_id = r.request_id,
                                                             .status = status,
                                                             .cols = r.cols,
                                                             .rows = r.rows,
                                                             .message = std::move(message)});
}

}  // namespace

bool session_is_gone(const SessionManager& sessions, const Uuid& session_id) {
  return !sessions.session_is_live(session_id) && !sessions.is_owned_here(session_id);
}

std::vector<ServerMessage> send_pty_input(SessionManager& sessions, const Uuid& session_id, std::string bytes,
                                          const std::string& connection_id) {
  const auto id_text = session_id.to_string();
  handler_log().debug("send_pty_input: received request", {kv("session_id", id_text), kv("data_len", bytes.size())});
  auto written = session::send_claimed_pty_input(sessions, session_id, std::move(bytes), connection_id);
  if (written) return {};
  // Tested before the lookup below: a session that is neither live nor owned here may be missing
  // from the manager as well, and would then be answered as lost instead of unknown.
  if (session_is_gone(sessions, session_id)) return {ServerMessage::make(server_message::SessionUnknown{session_id})};
  const auto text = written.error().to_string();
  if (!sessions.find_session(session_id)) {
    handler_log().warn("send_pty_input: owned session not found", {kv("session_id", id_text), kv("error", text)});
    std::optional<Uuid> node_id;
    if (auto cluster = sessions.cluster()) node_id = cluster->local_node_id();
    return {ServerMessage::make(server_message::SessionLost{.session_id = session_id, .node_id = node_id})};
  }
  handler_log().warn("send_pty_input failed", {kv("session_id", id_text), kv("error", text)});
  return {server::error_reply(text)};
}

std::vector<ServerMessage> send_input(SessionManager& sessions, const Uuid& session_id, const std::string& input,
                                      const std::string& connection_id) {
  const auto id_text = session_id.to_string();
  handler_log().debug("send_input: received request", {kv("session_id", id_text), kv("input_len", input.size())});
  auto delivered = session::send_sdk_input(sessions, session_id, input, connection_id);
  if (delivered) return {};
  // A session that this node owns but no longer holds gets the plain error here, not
  // `session_lost` as for terminal bytes.
  if (session_is_gone(sessions, session_id)) return {ServerMessage::make(server_message::SessionUnknown{session_id})};
  handler_log().warn("send_input failed", {kv("session_id", id_text), kv("error", delivered.error().to_string())});
  return {server::error_reply(delivered.error().to_string())};
}

Result<LocalResize> resize_pty(SessionManager& sessions, const ResizeRequest& request) {
  // Checked before the lookup, and so before a marker with a zero size could enter the output.
  if (request.rows == 0 || request.cols == 0) return fail("PTY dimensions must be non-zero");
  auto s = sessions.get_session(request.session_id);
  if (!s) return std::unexpected(std::move(s.error()));
  auto& session = **s;
  const bool owner = session.with_state([&](const session::SessionState& st) {
    return st.claim_connection && *st.claim_connection == request.connection_id;
  });
  if (!owner) return LocalResize{.status = PtyResizeStatus::NotOwner};
  // Held for the marker, the resize and the stored size, so that two resizes never interleave.
  return session.with_state([&](session::SessionState& st) -> Result<LocalResize> {
    const auto marker = session::resize_marker_with_id(request.cols, request.rows, request.request_id);
    // Unchanged means that both the terminal's size and the record's match the request. With a
    // terminal size of 120x40, a record at 80x24 and a request for 120x40, the resize goes on, so
    // that the record catches up.
    if (st.size.cols == request.cols && st.size.rows == request.rows && st.info.pty_cols == request.cols &&
        st.info.pty_rows == request.rows) {
      // Even without a change the marker goes out, since it carries this request's id.
      if (st.terminal) session::publish_output_chunk(session.output(), marker);
      return LocalResize{.status = PtyResizeStatus::Unchanged};
    }
    if (st.terminal) {
      // Published ahead of the resize, so that what the program draws at the new size follows the
      // marker in the output.
      session::publish_output_chunk(session.output(), marker);
      if (auto resized = pty_holder::resize_session_terminal(*st.terminal, request.rows, request.cols); !resized) {
        // The first marker announced a size that was not taken up, so a second one returns readers
        // to the stored size, which is still untouched at this point. A stored 0 is raised to 1:
        // 0x24 is marked as 1x24.
        const std::uint16_t cols = st.size.cols ? st.size.cols : 1, rows = st.size.rows ? st.size.rows : 1;
        session::publish_output_chunk(session.output(), session::resize_marker(cols, rows));
        return std::unexpected(std::move(resized.error()));
      }
    } else {
      pty_log().debug("resize_pty: no local PTY process (replicated session)",
                      {kv("session_id", request.session_id.to_string())});
    }
    // Reached without a terminal too: such a copy only records the size and still answers
    // `applied`.
    st.size = session::TerminalSize{request.cols, request.rows};
    st.info.pty_cols = request.cols;
    st.info.pty_rows = request.rows;
    return LocalResize{.status = PtyResizeStatus::Applied, .info = st.info};
  });
}

std::vector<ServerMessage> handle_resize_pty(SessionManager& sessions, const ResizeRequest& request) {
  const auto id_text = request.session_id.to_string(), request_text = request.request_id.to_string();
  handler_log().debug("handle_resize_pty called", {kv("session_id", id_text), kv("request_id", request_text),
                                                   kv("rows", request.rows), kv("cols", request.cols),
                                                   kv("is_forwarded", false)});
  auto resized = resize_pty(sessions, request);
  if (!resized) {
    // Decided by a fresh lookup, not by the error: a zero size for an unknown session is also
    // answered as `not_found`.
    const bool not_found = !sessions.find_session(request.session_id);
    const auto text = resized.error().to_string();
    handler_log().warn("resize_pty failed", {kv("session_id", id_text), kv("request_id", request_text),
                                             kv("error", text), kv("not_found", not_found)});
    std::vector<ServerMessage> replies{
        resize_result(request, not_found ? PtyResizeStatus::NotFound : PtyResizeStatus::Failed, text)};
    if (not_found) replies.push_back(ServerMessage::make(server_message::SessionUnknown{request.session_id}));
    return replies;
  }
  handler_log().debug("resize_pty handled locally", {kv("session_id", id_text), kv("request_id", request_text),
                                                     kv("status", rec::enum_name(resized->status)),
                                                     kv("rows", request.rows), kv("cols", request.cols)});
  // Unchanged and refused resizes carry no record, so nothing is published for them.
  if (resized->status == PtyResizeStatus::Applied && resized->info) {
    sessions.updates().send(*resized->info);
    if (sessions.cluster())
      if (auto s = sessions.find_session(request.session_id)) sessions.announce_session_updated(*s);
  }
  return {resize_result(request, resized->status, std::nullopt)};
}

}  // namespace wendro::daemon::session_control
