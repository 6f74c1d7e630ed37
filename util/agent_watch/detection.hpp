#pragma once
// Recognising from a terminal's screen, output and window title whether the agent in it is
// working, has stopped and waits for the user, or needs attention; and the two small records
// per watched session that turn those findings and the agent's own status reports into change
// events. Time is passed in; events go to an `ActivitySink` the watch provides.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/agent_watch/signals.hpp"

namespace wendro::agent_watch {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// A regular expression in which \s is Unicode white space, \x{...} is a code point, and
// classes and non-capturing groups are allowed; a match may lie anywhere unless anchored.
// Copies share one compiled expression, which matching never changes, across threads.
class TextPattern {
 public:
  // None, with the compiler's message in `error`, when the expression does not compile.
  static std::optional<TextPattern> compile(std::string_view expression, std::string* error = nullptr);
  bool search(std::string_view text) const;
  // `text` without the first match (unchanged when there is none).
  std::string remove_first(std::string_view text) const;

  ~TextPattern();
  TextPattern(const TextPattern&);
  TextPattern& operator=(const TextPattern&);
  TextPattern(TextPattern&&) noexcept;
  TextPattern& operator=(TextPattern&&) noexcept;

 private:
  struct Impl;
  explicit TextPattern(std::shared_ptr<const Impl> impl);
  std::shared_ptr<const Impl> impl_;
};

// One configured working-title pattern.
struct TitlePatternSpec {
  std::string name;
  std::string working_title_regex;
};

// In order; a pattern that does not compile is logged at WARN and left out.
std::vector<TextPattern> compile_agent_detection_patterns(const std::vector<TitlePatternSpec>& patterns);
// The same, compiled once for as long as the configured patterns stay the same: every watched
// session uses them, and compiling them for each one made re-attaching many sessions slow.
std::vector<TextPattern> shared_agent_detection_patterns(const std::vector<TitlePatternSpec>& patterns);

// The three words "working", "esc" and "interrupt" anywhere (ASCII case folded).
bool output_has_busy_hint(std::string_view text);
// The same over `tail` followed by `chunk`, without joining them: the watch asks it of every
// chunk of output, so it copies nothing.
bool output_has_busy_hint(std::string_view tail, std::string_view chunk);
// One of the last four screen rows reads "working" with "esc interrupt" or "esc to interrupt".
bool screen_has_busy_hint(const std::vector<std::string>& rows);
// Keeps at most the last 1024 bytes, never splitting a character.
void trim_output_tail(std::string& tail);
// The tail after `chunk` is appended and trimmed, copying only what stays.
void append_output_tail(std::string& tail, std::string_view chunk);
// Without the action-required and OpenCode prefixes, leading non-alphanumerics (a character
// counts when it is Alphabetic or a number of any kind) and outer space.
std::string clean_terminal_title(std::string_view title);
// The idle notifier's name for the same cleaning.
inline std::string clean_agent_title(std::string_view title) { return clean_terminal_title(title); }
bool is_action_required_title(std::string_view raw_title);

// The heuristic working/idle view of one watch.
struct WorkingTracker {
  std::optional<std::string> idle_title;
  std::optional<Instant> working_since;
  std::optional<Instant> idle_due;  // when the stop becomes an idle report
  bool working = false;
};
enum class WorkingChange : std::uint8_t { None, BecameWorking, StoppedWorking };
inline constexpr auto kMinWorkingPeriod = std::chrono::milliseconds(800);
inline constexpr auto kIdleDelay = std::chrono::milliseconds(1500);
WorkingChange track_working(WorkingTracker& tracker, bool working, std::string_view title, Instant now);

// Where a watch's change events go (the session id is the sink's to add).
struct ActivitySink {
  std::function<void(bool working)> working;
  std::function<void(const std::optional<TerminalProgress>&)> progress;
  std::function<void(bool done)> done;
  std::function<void(bool active, const std::optional<std::string>&, const std::optional<std::string>&)> attention;
};

// The published activity of one watched session.
class AgentActivityState {
 public:
  static constexpr std::size_t kMaxRunningTools = 64;
  static constexpr auto kProgressInterval = std::chrono::milliseconds(500);

  std::optional<Instant> recheck_at;
  std::uint8_t idle_scans = 0;
  std::optional<Instant> last_progress_at;
  std::optional<Instant> progress_due;
  std::optional<Instant> progress_expires;
  std::optional<Instant> last_notification_at;
  std::set<std::string> running_tools;
  bool hooks_active = false;
  bool working = false;
  bool hook_working = false;
  bool done = false;
  bool attention = false;
  std::optional<TerminalProgress> progress;
  std::optional<TerminalProgress> last_progress;

  void note_tool_use(const ActivitySink& sink, const std::string& id, bool started);
  void set_progress(const ActivitySink& sink, const std::optional<TerminalProgress>& value, Instant now);
  void emit_progress(const ActivitySink& sink, Instant now);
  void set_attention(const ActivitySink& sink, bool active, const std::optional<std::string>& a,
                     const std::optional<std::string>& b);
  void publish_working(const ActivitySink& sink, bool working_now);
  std::optional<Instant> next_activity_deadline() const;
};

// The title rules of one watch: what a window title the terminal set means for attention,
// working and the session's title.
class TitleRules {
 public:
  static constexpr auto kTitleProposalDelay = std::chrono::milliseconds(1500);

  explicit TitleRules(std::vector<TextPattern> working_patterns);

  // Applies the rules to `raw` in order. `screen_working` is the watch's screen flag.
  void on_title(std::string_view raw, Instant now, bool screen_working, WorkingTracker& tracker,
                AgentActivityState& activity, const ActivitySink& sink);
  // The proposed title once it is due (then it counts as sent), else none.
  std::optional<std::string> take_due_proposal(Instant now);
  bool is_shell_prompt(std::string_view raw) const;

  const std::optional<std::string>& current_title() const { return current_title_; }
  bool title_working() const { return title_working_; }
  const std::optional<Instant>& proposal_due() const { return pending_due_; }

 private:
  std::vector<TextPattern> working_patterns_;
  TextPattern shell_prompt_;
  bool action_required_ = false;
  bool title_working_ = false;
  std::optional<std::string> current_title_;
  std::optional<std::string> pending_title_;
  std::optional<Instant> pending_due_;
  std::optional<std::string> last_sent_title_;
};

}  // namespace wendro::agent_watch
