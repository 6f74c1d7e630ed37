#pragma once
// Typing into a session and sizing its terminal, for the connection that holds the session's
// claim: exact bytes for a terminal (`send_pty_input`), a prompt for an agent session
// (`send_input`), and a new terminal size (`resize_pty`). The connection id compared with the
// claim is always the connection's own: a `connection_id` the client writes is ignored.
//
// A successful write answers nothing; a resize answers `pty_resize_result`. The size change is
// marked in the session's output ("__WENDRO_RESIZE__:{cols}x{rows}@{request id}"), so that
// every reader meets it where it happened.

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/session/session_manager.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/session/pty_resize_status.hpp"

namespace wendro::daemon::session_control {

// Neither live here nor owned by this node: another node's session, or none at all. A
// standalone node owns every session, so there nothing is gone.
bool session_is_gone(const SessionManager& sessions, const Uuid& session_id);

// Replies: none when written; after a failed write, `session_unknown` when the session is gone,
// `session_lost` (this node's id in a cluster, else none) when this node owns it but the
// manager no longer holds it; otherwise `error` with the write's text ("session is read-only
// for this connection", "... is not a terminal session ...", the queue's errors).
std::vector<ServerMessage> send_pty_input(SessionManager& sessions, const Uuid& session_id, std::string bytes,
                                          const std::string& connection_id);

// A prompt for an agent session (`session_unknown` when the session is gone). Refused with "session is read-only for this connection"
// without the claim, for an adopted process ("... is an adopted process and takes no input"),
// and for a terminal ("... is a terminal session: attach to it to type input").
// The first input starts the session's agent program; the call blocks (the start, the write),
// so it runs on a blocking thread.
std::vector<ServerMessage> send_input(SessionManager& sessions, const Uuid& session_id, const std::string& input,
                                      const std::string& connection_id);

struct ResizeRequest {
  Uuid session_id;
  Uuid request_id;
  std::uint16_t rows = 0, cols = 0;
  std::string connection_id;
};

struct LocalResize {
  PtyResizeStatus status = PtyResizeStatus::NotOwner;  // applied, unchanged or not_owner
  std::optional<SessionInfo> info;                      // applied: the new record
};

// The resize on this node, under the session's lock. Errors: "PTY dimensions must be
// non-zero", the lookup's, the terminal's (after a compensating marker with the old size).
Result<LocalResize> resize_pty(SessionManager& sessions, const ResizeRequest& request);

// `pty_resize_result` echoing the requested size; an applied size is also published as the
// session's update. A session this node does not have: `not_found`, then `session_unknown`.
std::vector<ServerMessage> handle_resize_pty(SessionManager& sessions, const ResizeRequest& request);

}  // namespace wendro::daemon::session_control
