#pragma once
// A session's live output on the user's terminal (attach, open, send): chunks in sequence
// order with repeats dropped, and after a resync request the session's history in place of
// the screen, then the live stream again from the history's last sequence. Reads no keys, and
// throws away what was typed meanwhile when it ends.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "util/uuid.hpp"

namespace wendro::client {

struct PendingReplay {
  Uuid request_id;
  std::vector<std::string> lines;
};

struct OutputStreamState {
  std::unordered_map<Uuid, PendingReplay> pending;
  std::unordered_map<Uuid, std::uint64_t> last_printed;

  // No while a replay of the session is pending or `seq` is not above the last printed one;
  // yes records `seq` as printed.
  bool should_print_output(const Uuid& session, std::uint64_t seq);
};

// "error: session <id> not found[ on node <node>]" for a `session_lost` or `session_unknown`
// that names `session`; none for any other message.
std::optional<std::string> missing_session_text(const ServerMessage& message, const Uuid& session);

// Runs until `session` completes or is killed, the link closes or ends, or a transport error
// (all success), or until the daemon reports an error or the session lost (failure).
Task<Result<void>> stream_session_output(DaemonConnection& connection, const Console& console, const Uuid& session);

}  // namespace wendro::client
