#pragma once
// What a terminal's output tells about the program in it (its title, whether an agent works,
// the program's own signals) and the seam through which the terminal-watching code plugs in.
// The session layer only owns the channels and starts one detector per session; the detector
// itself (title and prompt parsing, idle judgement) is supplied by whoever builds the manager.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/config/sections/notes.hpp"
#include "daemon/core/broadcast.hpp"
#include "daemon/session/output/stream.hpp"
#include "protocol/session/terminal_progress.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session {

class Session;

inline constexpr std::size_t kTerminalEventCapacity = 64;

// A terminal title change (also the type of the detector's own notices).
struct TerminalTitleEvent {
  Uuid session_id;
  std::string title;
};

struct AgentWorkingEvent {
  Uuid session_id;
  bool working = false;
};

// A program's own report through its terminal.
struct ProgramSignal {
  enum class Kind : std::uint8_t { Done, Progress, Attention };
  Uuid session_id;
  Kind kind = Kind::Done;
  bool agent_done = false;                   // Done: idle (true) or working again (false)
  std::optional<TerminalProgress> progress;  // Progress: none clears it
  bool awaiting_input = false;               // Attention
  std::optional<std::string> attention_reason;
  std::optional<std::string> attention_prompt;
};

// The four channels every terminal session's detector publishes on; 64 events each, a lagging
// subscriber loses the oldest.
struct TerminalEventChannels {
  Broadcast<TerminalTitleEvent> notice{"terminal_notices", kTerminalEventCapacity};
  Broadcast<TerminalTitleEvent> title{"terminal_titles", kTerminalEventCapacity};
  Broadcast<AgentWorkingEvent> working{"agent_working", kTerminalEventCapacity};
  Broadcast<ProgramSignal> signal{"program_signals", kTerminalEventCapacity};
};

// Everything one detector is started with. The output receiver was subscribed before the
// session's first chunk, so the detector sees the whole stream; the session is held weakly, so a
// detector never keeps an ended session alive.
struct IdleDetectorStart {
  std::shared_ptr<const std::vector<config::AgentDetectionPattern>> patterns;
  std::shared_ptr<Broadcast<OutputChunk>::Receiver> output;
  Uuid session_id;
  std::weak_ptr<Session> session;
  std::string working_dir;
  TerminalEventChannels channels;
  boost::asio::any_io_executor executor;  // the detector runs on a strand of it
};

// Starts the detector of one session (it runs on its own and ends when the session's output
// ends). Without one, sessions run with no idle or title detection.
using IdleDetectorFactory = std::function<void(IdleDetectorStart)>;

}  // namespace wendro::daemon::session
