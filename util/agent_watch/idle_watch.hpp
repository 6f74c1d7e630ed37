#pragma once
// The agent idle watch of one terminal session, without threads or clocks of its own: the
// caller feeds it the session's output chunks with the instant each was taken, tells it when
// output was missed, and calls it back at `next_deadline`. It combines the screen (an emulator
// kept only while the agent's busy hint shows), the window title and the agent's own status
// reports into change events, which it hands to the `WatchEnvironment`, and answers the status
// query through it.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/agent_watch/detection.hpp"
#include "util/agent_watch/signals.hpp"
#include "util/terminal/emulator.hpp"

namespace wendro::agent_watch {

// What the watch needs of its session and where its events go. Calls come from the watch's own
// thread, one at a time.
class WatchEnvironment {
 public:
  virtual ~WatchEnvironment() = default;
  virtual void working(bool working) = 0;
  virtual void progress(const std::optional<TerminalProgress>& progress) = 0;
  virtual void done(bool done) = 0;
  // Waiting for the user (`active`), with the reason and the prompt when known.
  virtual void attention(bool active, const std::optional<std::string>& reason,
                         const std::optional<std::string>& prompt) = 0;
  // The agent finished, or the program raised a notification; the environment adds the name.
  virtual void send_agent_idle_event(std::string title, std::optional<std::string> detail) = 0;
  // A window title that stayed for the proposal delay.
  virtual void terminal_title(std::string title) = 0;
  virtual bool session_exists() = 0;
  virtual std::optional<std::string> session_display_name() = 0;
  // Whether the agent in the session still runs an active command (false when unknown).
  virtual bool agent_processes_active() = 0;
  // Writes the status reply into the session's input without waiting.
  virtual void reply_to_status_query(std::string_view reply) = 0;
};

inline constexpr auto kScreenGrace = std::chrono::milliseconds(300);
inline constexpr auto kRecheckInterval = std::chrono::seconds(2);
inline constexpr auto kProgressLifetime = std::chrono::seconds(15);
inline constexpr auto kNotificationInterval = std::chrono::seconds(1);

class AgentIdleWatch {
 public:
  AgentIdleWatch(std::vector<TextPattern> title_patterns, WatchEnvironment& env);

  void on_chunk(std::string_view chunk, Instant now);
  // Output was lost before the watch read it: the signal parser and the screen start over.
  void on_missed(Instant now);
  std::optional<Instant> next_deadline() const;
  // Handles every deadline that has passed by `now`. False when the watch is to end (an idle
  // report fell due and the session is gone).
  bool on_deadline(Instant now);

  bool has_emulator() const { return emulator_.has_value(); }
  std::size_t tail_size() const { return tail_.size(); }
  const AgentActivityState& activity() const { return activity_; }

 private:
  void on_screen(std::string_view chunk, Instant now);
  void on_status(const StatusReport& report, Instant now);
  void on_reset(Instant now);
  void apply_working_value();
  void publish(WorkingChange change);
  void track(bool working, Instant now);

  WatchEnvironment& env_;
  ActivitySink sink_;
  TitleRules titles_;
  SignalScanState scan_;
  AgentActivityState activity_;
  WorkingTracker tracker_;
  std::uint16_t cols_ = 80, rows_ = 24;
  std::optional<terminal::TerminalEmulator> emulator_;
  std::string tail_;
  bool screen_working_ = false;
  std::optional<Instant> screen_grace_at_;
};

}  // namespace wendro::agent_watch
