/*
 * Watches one session's output and tells its environment about work, progress, attention and
 * idleness. Each chunk first updates the screen view, then its signals are handled in order, and
 * last the working state is worked out again. The first status report switches the guesses from
 * screen and title off until a reset arrives. All waiting is left to the caller, who asks for the
 * next deadline and calls back when it has passed. No lock is taken, so calls must not overlap.
 */
#include "util/agent_watch/idle_watch.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "util/terminal/snapshot.hpp"

namespace wendro::agent_watch {
namespace {

// Joins lambdas into one visitor; a signal type without a handler fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool passed(const std::optional<Instant>& at, Instant now) { return at && *at <= now; }

// A report without a percentage means no progress, so it clears what was shown before.
std::optional<TerminalProgress> progress_of(TerminalProgressState state, std::optional<std::uint8_t> percent) {
  if (!percent) return std::nullopt;
  return TerminalProgress{state, percent};
}

// The message of a report, else its title, else nothing.
std::string report_text(const StatusReport& r) {
  if (r.msg) return *r.msg;
  return r.title.value_or("");
}

}  // namespace

AgentIdleWatch::AgentIdleWatch(std::vector<TextPattern> title_patterns, WatchEnvironment& env)
    : env_(env), titles_(std::move(title_patterns)) {
  // These functions hold `this`, so a copied or moved watch would still call into the old one. The
  // environment must outlive the watch.
  sink_.working = [this](bool w) { env_.working(w); };
  sink_.progress = [this](const std::optional<TerminalProgress>& p) { env_.progress(p); };
  sink_.done = [this](bool d) { env_.done(d); };
  sink_.attention = [this](bool active, const std::optional<std::string>& reason,
                           const std::optional<std::string>& prompt) { env_.attention(active, reason, prompt); };
}

void AgentIdleWatch::publish(WorkingChange change) {
  if (change != WorkingChange::None) activity_.publish_working(sink_, change == WorkingChange::BecameWorking);
}

void AgentIdleWatch::track(bool working, Instant now) {
  const std::string title = titles_.current_title().value_or("");
  publish(track_working(tracker_, working && !activity_.hooks_active, title, now));
}

void AgentIdleWatch::on_chunk(std::string_view chunk, Instant now) {
  // The screen comes first, so that a title in the same chunk is judged with the current screen
  // flag.
  on_screen(chunk, now);
  for (auto& sig : parse_terminal_signals(scan_, chunk)) {
    std::visit(Overloaded{
                   [&](const signal::Title& t) {
                     titles_.on_title(t.text, now, screen_working_, tracker_, activity_, sink_);
                   },
                   [&](const signal::Notification& n) {
                     // Dropped notifications do not update the time, so a steady stream still gets
                     // one through per interval.
                     if (activity_.last_notification_at && now - *activity_.last_notification_at < kNotificationInterval)
                       return;
                     activity_.last_notification_at = now;
                     std::optional<std::string> detail = n.title;
                     if (!detail) detail = env_.session_display_name();
                     env_.send_agent_idle_event(n.body, detail.value_or("Terminal"));
                   },
                   [&](const signal::Progress& p) {
                     // Once the program reports its status, that report alone decides the
                     // progress.
                     if (activity_.hooks_active) return;
                     if (p.progress)
                       activity_.progress_expires = now + kProgressLifetime;
                     else
                       activity_.progress_expires.reset();
                     activity_.set_progress(sink_, p.progress, now);
                   },
                   [&](const signal::Status& s) { on_status(s.report, now); },
                   [&](const signal::StatusQuery&) { env_.reply_to_status_query(kStatusQueryReply); },
                   [&](const signal::Reset&) { on_reset(now); },
               },
               sig);
  }
  // Runs for chunks without signals too, as the screen alone may have changed.
  track(screen_working_ || titles_.title_working(), now);
}

void AgentIdleWatch::on_screen(std::string_view chunk, Instant now) {
  if (auto size = terminal::parse_resize_marker(chunk)) {
    cols_ = size->columns;
    rows_ = size->rows;
    if (emulator_) emulator_->resize(cols_, rows_);
    return;
  }
  if (!emulator_) {
    // While no hint has been seen, only a short tail is kept and no emulator is run. A hit draws
    // tail and chunk on a temporary screen to see whether the words really stand in one row.
    if (output_has_busy_hint(tail_, chunk)) {
      tail_.append(chunk);
      terminal::TerminalEmulator term(cols_, rows_, 0);
      term.feed(tail_);
      if (screen_has_busy_hint(terminal::visible_row_texts(term))) {
        // The screen is kept from here on and later chunks are fed to it, so the tail is no longer
        // needed.
        emulator_.emplace(std::move(term));
        screen_working_ = true;
        screen_grace_at_.reset();
        tail_.clear();
      }
      trim_output_tail(tail_);
      return;
    }
    append_output_tail(tail_, chunk);
    return;
  }
  emulator_->feed(chunk);
  if (screen_has_busy_hint(terminal::visible_row_texts(*emulator_))) {
    screen_working_ = true;
    screen_grace_at_.reset();
  } else if (screen_working_ && !screen_grace_at_) {
    // Started once and not moved by further chunks without the hint; a redraw that shows the hint
    // again cancels it.
    screen_grace_at_ = now + kScreenGrace;
  }
}

// Output was lost, so a half-read signal and the drawn screen no longer fit what follows. The
// working flag stays on for a fresh grace period, which gives the hint time to reappear.
void AgentIdleWatch::on_missed(Instant now) {
  scan_.clear();
  if (emulator_) emulator_.emplace(cols_, rows_, 0);
  if (screen_working_) screen_grace_at_ = now + kScreenGrace;
}

void AgentIdleWatch::apply_working_value() {
  // Reads recheck_at, so callers must set or clear it before they call.
  const bool value = activity_.hook_working || !activity_.running_tools.empty() || activity_.recheck_at.has_value();
  if (value != activity_.working) {
    activity_.working = value;
    env_.working(value);
  }
}

void AgentIdleWatch::on_status(const StatusReport& r, Instant now) {
  activity_.hooks_active = true;
  activity_.progress_expires.reset();
  // A report with an id speaks of one tool only: it starts or ends that tool and leaves attention,
  // progress and done alone.
  if (r.id) {
    activity_.note_tool_use(sink_, *r.id, r.state == StatusState::Working);
    return;
  }
  activity_.recheck_at.reset();
  // The agent says it is done while its processes still run. The pending recheck keeps working on
  // until they have gone.
  if (r.state == StatusState::Done && env_.agent_processes_active()) {
    activity_.recheck_at = now + kRecheckInterval;
    activity_.idle_scans = 0;
  }
  switch (r.state) {
    case StatusState::Working:
      activity_.hook_working = true;
      if (!activity_.working) {
        activity_.working = true;
        env_.working(true);
      }
      activity_.set_attention(sink_, false, std::nullopt, std::nullopt);
      activity_.set_progress(sink_, progress_of(TerminalProgressState::Normal, r.progress), now);
      break;
    case StatusState::Blocked: {
      // Running tools can still keep working on while the agent waits for the user.
      activity_.hook_working = false;
      apply_working_value();
      // Sent for every blocked report, so that a changed prompt reaches the listeners.
      activity_.attention = true;
      std::optional<std::string> prompt = r.msg ? r.msg : r.title;
      env_.attention(true, r.kind, prompt);
      activity_.set_progress(sink_, progress_of(TerminalProgressState::Paused, r.progress), now);
      break;
    }
    case StatusState::Clear:
      // Clear also forgets the running tools; the states below keep them, so working may outlast
      // an idle report.
      activity_.running_tools.clear();
      [[fallthrough]];
    case StatusState::Idle:
    case StatusState::Done:
    case StatusState::Error:
      activity_.hook_working = false;
      apply_working_value();
      activity_.set_attention(sink_, false, std::nullopt, std::nullopt);
      activity_.set_progress(sink_, std::nullopt, now);
      break;
  }
  // Every report without an id that is not Done takes an earlier done back.
  const bool done = r.state == StatusState::Done;
  if (done != activity_.done) {
    activity_.done = done;
    env_.done(done);
  }
  // Sent for each Done report, also when the done flag was already set.
  if (r.state == StatusState::Done) env_.send_agent_idle_event(report_text(r), std::nullopt);
  if (r.state == StatusState::Error) {
    std::optional<std::string> name = env_.session_display_name();
    // The session's own name is preferred, then the reporting program's: with no session name, app
    // "build" gives "build failed".
    if (!name) name = r.app;
    env_.send_agent_idle_event(report_text(r), name.value_or("Program") + " failed");
  }
}

void AgentIdleWatch::on_reset(Instant now) {
  activity_.recheck_at.reset();
  // Only work that came from status reports ends here; work guessed from the screen or title goes
  // on.
  if (activity_.hooks_active) {
    activity_.hooks_active = false;
    activity_.running_tools.clear();
    activity_.hook_working = false;
    if (activity_.working) {
      activity_.working = false;
      env_.working(false);
    }
    activity_.set_attention(sink_, false, std::nullopt, std::nullopt);
  }
  activity_.progress_expires.reset();
  activity_.set_progress(sink_, std::nullopt, now);
  if (activity_.done) {
    activity_.done = false;
    env_.done(false);
  }
}

std::optional<Instant> AgentIdleWatch::next_deadline() const {
  std::optional<Instant> out;
  for (const auto& t : {tracker_.idle_due, screen_grace_at_, titles_.proposal_due(), activity_.next_activity_deadline()})
    if (t && (!out || *t < *out)) out = t;
  return out;
}

bool AgentIdleWatch::on_deadline(Instant now) {
  if (passed(activity_.progress_expires, now)) {
    activity_.progress_expires.reset();
    // Emptied first, because emitting sends this field. Emitting also clears progress_due, so the
    // check after it does not send a second time.
    activity_.progress.reset();
    activity_.emit_progress(sink_, now);
  }
  if (passed(activity_.progress_due, now)) activity_.emit_progress(sink_, now);
  if (passed(activity_.recheck_at, now)) {
    if (env_.agent_processes_active()) {
      activity_.idle_scans = 0;
      activity_.recheck_at = now + kRecheckInterval;
    } else if (++activity_.idle_scans == 1) {
      activity_.recheck_at = now + kRecheckInterval;
    } else {
      activity_.recheck_at.reset();
      apply_working_value();
    }
  }
  if (passed(screen_grace_at_, now)) {
    screen_grace_at_.reset();
    // The hint stayed away for the whole grace period, so the screen is dropped and the cheap tail
    // search takes over. Only the title can still keep the work going.
    screen_working_ = false;
    emulator_.reset();
    tail_.clear();
    track(titles_.title_working(), now);
  }
  if (passed(tracker_.idle_due, now)) {
    tracker_.idle_due.reset();
    // Taken out of the tracker, so one stop gives at most one idle event.
    if (auto title = std::exchange(tracker_.idle_title, std::nullopt)) {
      if (!activity_.done) {
        activity_.done = true;
        env_.done(true);
      }
      // False tells the caller that the session is gone; a waiting title proposal is then not
      // delivered.
      if (!env_.session_exists()) return false;
      env_.send_agent_idle_event(std::move(*title), std::nullopt);
    }
  }
  if (auto title = titles_.take_due_proposal(now)) env_.terminal_title(std::move(*title));
  return true;
}

}  // namespace wendro::agent_watch
