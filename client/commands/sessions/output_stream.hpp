#pragma once
// A session's live output on the user's terminal (attach, open, send): chunks in sequence
// order with repeats dropped, and after a resync request the session's history in place of
// the screen, then the live stream again from the history's last sequence. Reads no keys, and
// throws away what was typed meanwhile when it ends.
//
// A resync subscribes to the live stream again at once, from now, and holds what arrives
// while the history is fetched: the history then ends inside what was held and the stream goes
// on without a gap. Subscribing only after the history would resume from its last sequence,
// which a session printing faster than the daemon's ring covers the fetch has already
// dropped, so the client would be sent another resync, and so on for as long as the output
// lasts; resuming from the point the resync named fails the same way when the resync was read
// late.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "client/console.hpp"
#include "client/connection/daemon_connection.hpp"
#include "util/uuid.hpp"

namespace wendro::client {

// Live output held while a history is fetched, at most this many bytes; past it the held
// output is let go and the stream resumes from the history instead. A terminal's history of
// 200,000 short lines takes the daemon most of a second to build, while a program printing
// at full speed writes some 80 MB a second.
inline constexpr std::size_t kHeldReplayBytes = 128u << 20;
// Resyncs that arrive while a history is fetched each start the fetch and the live
// subscription again, this many times at most; later ones wait for the fetch under way.
inline constexpr int kMaxReplayRestarts = 3;

struct HeldOutput {
  std::uint64_t seq = 0;
  std::string bytes;  // as they are to be printed
};

struct PendingReplay {
  Uuid request_id;
  std::vector<std::string> lines;
  // The live stream was subscribed again when the fetch began, at or after `live_from` (the
  // resync's sequence), and `held` has every chunk that came since, oldest first.
  bool live = false;
  std::uint64_t live_from = 0;
  std::vector<HeldOutput> held;
  std::size_t held_bytes = 0;
  int restarts = 0;
};

struct OutputStreamState {
  std::unordered_map<Uuid, PendingReplay> pending;
  std::unordered_map<Uuid, std::uint64_t> last_printed;

  // No while a replay of the session is pending or `seq` is not above the last printed one;
  // yes records `seq` as printed.
  bool should_print_output(const Uuid& session, std::uint64_t seq);
  // While a replay of the session is pending: keeps the chunk (moved out of `bytes`) for after
  // the history, unless the held bound is passed, which lets everything held go, and answers
  // yes. No otherwise, leaving `bytes` as it was.
  bool hold_while_replaying(const Uuid& session, std::uint64_t seq, std::string& bytes);
  // What ends a replay whose history reaches `last_seq`: the held chunks after it (moved out
  // of the replay) and the sequence they reach. None when they do not follow on from the
  // history without a gap (or nothing was held live), so that the stream must resume from the
  // history.
  struct Continuation {
    std::vector<std::string> pieces;
    std::uint64_t last_seq = 0;
  };
  static std::optional<Continuation> continuation(PendingReplay& replay, std::uint64_t last_seq);
};

// "error: session <id> not found[ on node <node>]" for a `session_lost` or `session_unknown`
// that names `session`; none for any other message.
std::optional<std::string> missing_session_text(const ServerMessage& message, const Uuid& session);

// Runs until `session` completes or is killed, the link closes or ends, or a transport error
// (all success), or until the daemon reports an error or the session lost (failure).
Task<Result<void>> stream_session_output(DaemonConnection& connection, const Console& console, const Uuid& session);

}  // namespace wendro::client
