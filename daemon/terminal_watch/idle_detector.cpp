#include "daemon/terminal_watch/idle_detector.hpp"

#include <algorithm>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/session/neighbours.hpp"
#include "daemon/session/session_manager.hpp"
#include "daemon/session/session_task.hpp"
#include "util/agent_watch/idle_watch.hpp"
#include "util/clock.hpp"

namespace wendro::daemon::terminal_watch {
namespace asio = boost::asio;

namespace {

using namespace std::chrono_literals;
using agent_watch::Clock;

const Log& log() {
  static const Log l("wendro_daemon::notifications::idle");
  return l;
}

// A watch sleeps until output comes or its session leaves the manager's table (which wakes
// the session's readers); it looks whether its session is still there at least this often.
constexpr auto kLivenessBackstop = 5s;
// Woken without output, the session is on its way out, but whoever removed it may still hold
// it for a moment: the watch looks again this often, this many times.
constexpr auto kGoneRecheck = 250ms;
constexpr int kGoneRechecks = 8;
// Output comes in bursts: after a chunk the watch takes what else is in the ring, and when the
// chunk came within `kBurstGap` of the one before, it rests this long before it waits again, so
// that a burst costs a wake-up every few milliseconds instead of one a chunk. A chunk after a
// quiet moment is read at once. Far below the watch's own timers (300 ms, 1.5 s), and the ring
// holds a burst of this length.
constexpr auto kBurstRest = 5ms;
constexpr auto kBurstGap = 10ms;
constexpr std::chrono::steady_clock::duration kNoWait{0};

// The watch's view of its session: a weak handle, upgraded only for a moment.
class SessionEnvironment final : public agent_watch::WatchEnvironment {
 public:
  SessionEnvironment(const session::IdleDetectorStart& start, const ProcessScan& scan, AgentIdleEvents agent_idle)
      : session_(start.session),
        id_(start.session_id),
        working_dir_(start.working_dir),
        channels_(start.channels),
        agent_idle_(std::move(agent_idle)),
        scan_(scan) {}

  void working(bool w) override { channels_.working.send(session::AgentWorkingEvent{id_, w}); }
  void progress(const std::optional<agent_watch::TerminalProgress>& p) override {
    std::optional<TerminalProgress> value;
    if (p) value = TerminalProgress{static_cast<TerminalProgressState>(p->state), p->percent};
    channels_.signal.send({.session_id = id_, .kind = session::ProgramSignal::Kind::Progress, .progress = value});
  }
  void done(bool d) override {
    channels_.signal.send({.session_id = id_, .kind = session::ProgramSignal::Kind::Done, .agent_done = d});
  }
  void attention(bool active, const std::optional<std::string>& reason,
                 const std::optional<std::string>& prompt) override {
    channels_.signal.send({.session_id = id_,
                           .kind = session::ProgramSignal::Kind::Attention,
                           .awaiting_input = active,
                           .attention_reason = reason,
                           .attention_prompt = prompt});
  }
  // The watch's text is the event's title and its heading the detail. An empty text leaves the
  // title to the notice's default (the session's name and " finished").
  void send_agent_idle_event(std::string title, std::optional<std::string> detail) override {
    server_message::AgentIdle event{.session_id = id_,
                                    .session_name = session_display_name(),
                                    .working_dir = working_dir_,
                                    .detail = detail.value_or(std::string())};
    if (!title.empty()) event.title = std::move(title);
    agent_idle_.send(std::move(event));
  }
  void terminal_title(std::string title) override {
    channels_.title.send(session::TerminalTitleEvent{id_, std::move(title)});
  }
  bool session_exists() override { return !session_.expired(); }
  std::optional<std::string> session_display_name() override {
    auto s = session_.lock();
    if (!s) return std::nullopt;
    return s->with_state([](const session::SessionState& st) { return st.info.name; });
  }
  bool agent_processes_active() override {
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
  session::TerminalEventChannels channels_;
  AgentIdleEvents agent_idle_;
  const ProcessScan& scan_;
};

asio::awaitable<void> agent_idle_watch_loop(session::IdleDetectorStart start, std::shared_ptr<const ProcessScan> scan,
                                std::shared_ptr<std::atomic<bool>> stopped, AgentIdleEvents agent_idle) {
  std::vector<agent_watch::TitlePatternSpec> specs;
  if (start.patterns)
    for (const auto& p : *start.patterns) specs.push_back({p.name, p.working_title_regex});
  // Compiled once for all watches while the configuration keeps them; a pattern that does not
  // compile is logged and left out.
  auto patterns = agent_watch::shared_agent_detection_patterns(specs);
  std::weak_ptr<session::Session> weak = start.session;
  std::shared_ptr<session::SharedOutputRing> ring;
  if (auto s = weak.lock()) ring = s->output().ring;
  if (!ring) co_return;
  std::uint64_t from = 0;
  {
    std::lock_guard lock(ring->mutex);
    const auto oldest = session::oldest_available_seq(ring->ring);
    from = oldest > 0 ? oldest - 1 : 0;
  }
  session::ReliableOutputReader reader(ring, start.session_id, from);
  start.output.reset();
  SessionEnvironment env(start, *scan, std::move(agent_idle));
  agent_watch::AgentIdleWatch watch(std::move(patterns), env);

  asio::steady_timer rest(co_await asio::this_coro::executor);
  std::optional<decltype(wendro::Clock::real().now_steady())> last_chunk;
  int rechecks = 0;
  while (!stopped->load()) {
    auto now = wendro::Clock::real().now_steady();
    const auto deadline = watch.next_deadline();
    if (deadline && *deadline <= now) {
      if (!watch.on_deadline(now)) co_return;
      continue;
    }
    const std::chrono::milliseconds slice = rechecks > 0 ? kGoneRecheck : kLivenessBackstop;
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline ? *deadline - now : slice);
    limit = std::clamp<std::chrono::milliseconds>(limit + 1ms, 1ms, slice);
    const auto asked = wendro::Clock::real().now_steady();
    auto got = co_await reader.async_receive(limit);
    if (!got) {
      if (weak.expired()) co_return;
      if (wendro::Clock::real().now_steady() - asked < limit)
        rechecks = kGoneRechecks;  // woken early, without output
      else if (rechecks > 0)
        --rechecks;
      continue;
    }
    const auto took = wendro::Clock::real().now_steady();
    const bool in_burst = last_chunk && took - *last_chunk < kBurstGap;
    for (;;) {
      if (got->lost > 0) watch.on_missed(wendro::Clock::real().now_steady());
      if (got->chunk) watch.on_chunk(got->chunk->data, wendro::Clock::real().now_steady());
      got = co_await reader.async_receive(kNoWait);
      if (!got) break;
    }
    last_chunk = wendro::Clock::real().now_steady();
    if (in_burst) {
      rest.expires_after(kBurstRest);
      co_await rest.async_wait(asio::use_awaitable);
    }
  }
}

}  // namespace

TerminalWatches::~TerminalWatches() { stopped_->store(true); }

void TerminalWatches::new_idle_detector(session::IdleDetectorStart start) {
  auto executor = start.executor;
  session::spawn_session_task(executor, "idle watch",
                              agent_idle_watch_loop(std::move(start), scan_, stopped_, *agent_idle_));
}

std::shared_ptr<TerminalWatches> plug_terminal_watches(SessionManager& sessions, ProcessScan scan) {
  auto watches = std::make_shared<TerminalWatches>(std::move(scan));
  sessions.neighbours().idle_detector = [watches](session::IdleDetectorStart start) {
    watches->new_idle_detector(std::move(start));
  };
  return watches;
}

}  // namespace wendro::daemon::terminal_watch
