#include "daemon/terminal_watch/idle_detector.hpp"

#include <algorithm>

#include "daemon/core/logging.hpp"
#include "util/agent_watch/idle_watch.hpp"

namespace wendro::daemon::terminal_watch {
namespace {

using namespace std::chrono_literals;
using agent_watch::Clock;

const Log& log() {
  static const Log l("wendro_daemon::notifications::idle");
  return l;
}

// How long a watch sleeps at most before it looks whether its session is still there.
constexpr auto kLivenessPoll = 250ms;

std::optional<TerminalProgress> to_record(const std::optional<agent_watch::TerminalProgress>& p) {
  if (!p) return std::nullopt;
  return TerminalProgress{static_cast<TerminalProgressState>(p->state), p->percent};
}

// The watch's view of its session: a weak handle, upgraded only for a moment.
class SessionEnvironment final : public agent_watch::WatchEnvironment {
 public:
  SessionEnvironment(const std::shared_ptr<session::Session>& s, const TerminalWatchChannels& channels,
                     const ProcessScan& scan)
      : session_(s), id_(s->id()), working_dir_(s->info().working_dir), channels_(channels), scan_(scan) {}

  void working(bool w) override { channels_.working.send(WorkingUpdate{id_, w}); }
  void progress(const std::optional<agent_watch::TerminalProgress>& p) override {
    channels_.signals.send(program_signal::Progress{id_, to_record(p)});
  }
  void done(bool d) override { channels_.signals.send(program_signal::Done{id_, d}); }
  void attention(bool active, const std::optional<std::string>& reason,
                 const std::optional<std::string>& prompt) override {
    channels_.signals.send(program_signal::Attention{id_, active, reason, prompt});
  }
  void agent_idle(std::string title, std::optional<std::string> detail) override {
    channels_.idle.send(AgentIdleEvent{.session_id = id_,
                                       .session_name = display_name(),
                                       .working_dir = working_dir_,
                                       .detail = std::move(detail),
                                       .title = std::move(title)});
  }
  void terminal_title(std::string title) override {
    channels_.titles.send(AgentIdleEvent{.session_id = id_, .working_dir = working_dir_, .title = std::move(title)});
  }
  bool session_exists() override { return !session_.expired(); }
  std::optional<std::string> display_name() override {
    auto s = session_.lock();
    if (!s) return std::nullopt;
    return s->with_state([](const session::SessionState& st) { return st.info.name; });
  }
  bool processes_active() override {
    auto s = session_.lock();
    if (!s || !scan_) return false;
    auto active = scan_(*s);
    if (active) return *active;
    log().warn("agent shell scan failed", {kv("session_id", id_.to_string()), kv("error", active.error().to_string())});
    return false;
  }
  void reply_to_status_query(std::string_view reply) override {
    auto s = session_.lock();
    if (!s) return;
    if (auto sent = session::send_terminal_input(*s, std::string(reply)); !sent)
      log().debug("program status reply not delivered",
                  {kv("session_id", id_.to_string()), kv("error", sent.error().to_string())});
  }

 private:
  std::weak_ptr<session::Session> session_;
  Uuid id_;
  std::string working_dir_;
  const TerminalWatchChannels& channels_;
  const ProcessScan& scan_;
};

void run_watch(std::stop_token stop, std::shared_ptr<session::Session> start,
               std::vector<agent_watch::TextPattern> patterns, const TerminalWatchChannels& channels,
               const ProcessScan& scan) {
  std::weak_ptr<session::Session> weak = start;
  const auto ring = start->output().ring;
  std::uint64_t from = 0;
  {
    std::lock_guard lock(ring->mutex);
    const auto oldest = session::oldest_available_seq(ring->ring);
    from = oldest > 0 ? oldest - 1 : 0;
  }
  session::ReliableOutputReader reader(ring, start->id(), from);
  SessionEnvironment env(start, channels, scan);
  agent_watch::AgentIdleWatch watch(std::move(patterns), env);
  // From here on the watch never keeps its session alive.
  start.reset();

  while (!stop.stop_requested()) {
    auto now = Clock::now();
    const auto deadline = watch.next_deadline();
    if (deadline && *deadline <= now) {
      if (!watch.on_deadline(now)) return;
      continue;
    }
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline ? *deadline - now : kLivenessPoll);
    limit = std::clamp<std::chrono::milliseconds>(limit + 1ms, 1ms, kLivenessPoll);
    auto got = reader.receive(limit);
    if (!got) {
      if (weak.expired()) return;
      continue;
    }
    if (got->lost > 0) watch.on_missed(Clock::now());
    if (got->chunk) watch.on_chunk(got->chunk->data, Clock::now());
  }
}

}  // namespace

TerminalWatches::TerminalWatches(std::shared_ptr<const TerminalWatchChannels> channels,
                                 const std::vector<config::AgentDetectionPattern>& patterns, ProcessScan scan)
    : channels_(std::move(channels)), scan_(std::move(scan)) {
  for (const auto& p : patterns) patterns_.push_back({p.name, p.working_title_regex});
}

TerminalWatches::~TerminalWatches() {
  std::lock_guard lock(mutex_);
  for (auto& r : running_) r.thread.request_stop();
  running_.clear();  // joins
}

void TerminalWatches::reap_finished() {
  running_.remove_if([](const Running& r) { return r.finished->load(); });
}

void TerminalWatches::new_idle_detector(const std::shared_ptr<session::Session>& session) {
  // The patterns are compiled once per watch; a bad one is logged and left out.
  auto compiled = agent_watch::compile_agent_detection_patterns(patterns_);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  reap_finished();
  running_.push_back(Running{
      .thread = std::jthread([session, compiled = std::move(compiled), finished, this](std::stop_token stop) mutable {
        run_watch(stop, std::move(session), std::move(compiled), *channels_, scan_);
        finished->store(true);
      }),
      .finished = finished});
}

}  // namespace wendro::daemon::terminal_watch
