#pragma once
// What connections, the cluster bridge and the daemon's own senders do to a live local session:
// subscribe to its output, count an attached client, ask its terminal to repaint, type into it
// (claimed input from a client, or the daemon's own text), and mark dead a session whose terminal
// is gone. Also the text line in which output is relayed as a server message.

#include <string>
#include <string_view>
#include <vector>

#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::session {

inline constexpr auto kClaimLease = std::chrono::seconds(60);
inline constexpr std::string_view kReadOnly = "session is read-only for this connection";

// A receiver of output sent from now on (replaying earlier output is the caller's business);
// refreshes `last_active`. Error: the lookup's.
Result<std::shared_ptr<Broadcast<OutputChunk>::Receiver>> subscribe_session_output(SessionManager& sessions, const Uuid& id);
// Whether a client is sent each of the session's output chunks as a frame of its own: an SDK-mode
// session's chunks are whole JSON lines that would run together if joined, while a terminal's
// are bytes that may be. False for a session not found.
inline bool keeps_chunks_apart(SessionMode mode) { return mode == SessionMode::Sdk; }
bool keeps_chunks_apart(const SessionManager& sessions, const Uuid& id);
// One attached client more (wrapping at 32 bits); refreshes `last_active`.
Result<void> note_client_attached(SessionManager& sessions, const Uuid& id);
// A session without a terminal succeeds without effect.
Result<void> repaint_session(SessionManager& sessions, const Uuid& id);
// In-band lines as they are; anything else "__STATUS__:" + the `output` message's JSON.
std::string encode_output_status_line(const Uuid& session_id, std::uint64_t seq, std::string_view data);

// Input from the connection that holds the session's claim: renews the lease, cancels a pending
// continue, records the input for the stall watcher and queues it without waiting. Errors:
// `kReadOnly` (no claim, or another connection's), "session <id> is not a terminal session"
// (SDK-mode and adopted sessions are refused before anything marks them dead), the queue's
// errors, "session <id> owner is not known yet", and "session <id> has no active PTY process"
// after marking an owned terminal session whose terminal is gone dead.
Result<void> send_claimed_pty_input(SessionManager& sessions, const Uuid& id, std::string bytes,
                                    const std::string& connection_id);
// Marks an owned session whose terminal is gone as ended: `exited_at`, its persistence stopped,
// the "session_killed" status marker published and its removal queued. Idempotent.
void mark_pty_dead(SessionManager& sessions, const Uuid& id);

// Text the daemon itself types into a local terminal (no claim needed). Errors: "session not
// found in local map", "session <id> has no running terminal", the queue's.
Result<void> type_into_local_terminal(SessionManager& sessions, const Uuid& id, std::string bytes);

// The arguments a terminal program restarts with: "--continue" appended for the Claude program
// unless "--resume", "--continue", "-c" or "-r" is already one of them.
std::vector<std::string> continue_args_for_restart(std::string_view program, std::vector<std::string> args,
                                                   std::string_view claude_bin);

}  // namespace wendro::daemon::session
