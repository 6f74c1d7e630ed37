#pragma once
// The escape sequences by which programs in a terminal talk to it: window titles, desktop
// notifications, progress reports, resets, and the agents' own status reports (OSC 7501). The
// parser reads a session's output chunk by chunk and returns the signals in output order; it
// never changes the output.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace wendro::agent_watch {

enum class TerminalProgressState : std::uint8_t { Normal, Error, Indeterminate, Paused };

struct TerminalProgress {
  TerminalProgressState state = TerminalProgressState::Normal;
  std::optional<std::uint8_t> percent;  // 0 to 100
  friend bool operator==(const TerminalProgress&, const TerminalProgress&) = default;
};

enum class StatusState : std::uint8_t { Idle, Working, Done, Blocked, Error, Clear };

struct StatusReport {
  std::optional<std::string> id;    // one tool use; none: the agent as a whole
  std::optional<std::string> kind;  // "permission", "question" or "auth"; only when blocked
  std::optional<std::string> app;
  std::optional<std::string> title;
  std::optional<std::string> msg;
  StatusState state = StatusState::Idle;
  std::optional<std::uint8_t> progress;  // only when working or blocked
  friend bool operator==(const StatusReport&, const StatusReport&) = default;
};

namespace signal {
struct Title {
  std::string text;
  friend bool operator==(const Title&, const Title&) = default;
};
struct Notification {
  std::optional<std::string> title;
  std::string body;
  friend bool operator==(const Notification&, const Notification&) = default;
};
struct Progress {
  std::optional<TerminalProgress> progress;  // none: the progress display was removed
  friend bool operator==(const Progress&, const Progress&) = default;
};
struct Status {
  StatusReport report;
  friend bool operator==(const Status&, const Status&) = default;
};
struct StatusQuery {
  friend bool operator==(const StatusQuery&, const StatusQuery&) = default;
};
struct Reset {
  friend bool operator==(const Reset&, const Reset&) = default;
};
}  // namespace signal

using TerminalSignal =
    std::variant<signal::Title, signal::Notification, signal::Progress, signal::Status, signal::StatusQuery, signal::Reset>;

// One per watched session. Both parts start empty; the watch empties them after missed output.
struct SignalScanState {
  std::string carry;  // an unfinished sequence (at most 4096 bytes)
  std::map<std::string, std::pair<std::string, std::string>> pending;  // multi-part notifications
  void clear() {
    carry.clear();
    pending.clear();
  }
};

// The reply to a status query, written into the session's input.
inline constexpr std::string_view kStatusQueryReply =
    "\x1b]7501;?:states=idle,working,done,blocked,error:kinds=permission,question,auth\x1b\\";

std::vector<TerminalSignal> parse_terminal_signals(SignalScanState& state, std::string_view chunk);

// Helpers, exposed for their own tests.
std::optional<std::string> decode_base64_text(std::string_view text);
std::string truncate_chars(std::string_view text, std::size_t n);
// Drops code points 0 to 31 and 127 to 159 and trims white space at both ends.
std::string strip_control_text(std::string_view text);

}  // namespace wendro::agent_watch
