#include "daemon/terminal_watch/signal_recorder.hpp"

#include <chrono>
#include <type_traits>

#include "daemon/core/logging.hpp"
#include "protocol/server_message/server_message.hpp"
#include "protocol/server_message/sessions.hpp"

namespace wendro::daemon::terminal_watch {
namespace {

using namespace std::chrono_literals;

const Log& log() {
  static const Log l("wendro_daemon::session::crud");
  return l;
}

bool same_progress(const std::optional<TerminalProgress>& a, const std::optional<TerminalProgress>& b) {
  if (!a || !b) return !a && !b;
  return a->state == b->state && a->percent == b->percent;
}

// Applies `change` to the session's record under its lock; a change is sent to the clients
// after the lock is released.
template <class F>
Result<void> update_info(SessionManager& sessions, const Uuid& id, F change) {
  auto session = sessions.find_session(id);
  if (!session) return failf("session {} not found", id.to_string());
  auto changed = session->with_state([&](session::SessionState& s) -> std::optional<SessionInfo> {
    if (!change(s.info)) return std::nullopt;
    return s.info;
  });
  if (changed) sessions.events().send(to_value(ServerMessage::make(server_message::SessionUpdated{std::move(*changed)})));
  return {};
}

template <class T, class F>
std::jthread start_recorder(const WatchChannel<T>& channel, F handle) {
  return std::jthread([rx = channel.subscribe(), wake = channel.wake(), handle](std::stop_token stop) mutable {
    while (!stop.stop_requested()) {
      auto got = rx.try_recv();
      using Kind = typename Broadcast<T>::Received::Kind;
      if (got.kind == Kind::message) {
        handle(*got.message);
      } else if (got.kind == Kind::closed) {
        return;
      } else if (got.kind == Kind::empty) {
        wake->wait_for(200ms);
      }  // lagged: the oldest signals are lost; carry on with what is held
    }
  });
}

void log_failure(const Uuid& id, const Result<void>& r) {
  if (!r)
    log().debug("failed to record program signal", {kv("session_id", id.to_string()), kv("error", r.error().to_string())});
}

}  // namespace

Result<void> set_agent_done(SessionManager& sessions, const Uuid& id, bool done) {
  return update_info(sessions, id, [&](SessionInfo& info) { return std::exchange(info.agent_done, done) != done; });
}

Result<void> set_progress(SessionManager& sessions, const Uuid& id, const std::optional<TerminalProgress>& progress) {
  return update_info(sessions, id, [&](SessionInfo& info) {
    if (same_progress(info.progress, progress)) return false;
    info.progress = progress;
    return true;
  });
}

Result<void> set_attention(SessionManager& sessions, const Uuid& id, bool awaiting_input,
                           std::optional<std::string> reason, std::optional<std::string> prompt) {
  if (!awaiting_input) reason.reset(), prompt.reset();
  return update_info(sessions, id, [&](SessionInfo& info) {
    if (info.awaiting_input == awaiting_input && info.attention_reason == reason && info.attention_prompt == prompt)
      return false;
    info.awaiting_input = awaiting_input;
    info.attention_reason = reason;
    info.attention_prompt = prompt;
    return true;
  });
}

Result<void> set_agent_working(SessionManager& sessions, const Uuid& id, bool working) {
  return update_info(sessions, id, [&](SessionInfo& info) { return std::exchange(info.agent_working, working) != working; });
}

Result<void> set_terminal_title(SessionManager& sessions, const Uuid& id, std::string title) {
  return update_info(sessions, id, [&](SessionInfo& info) {
    if (info.terminal_title == title) return false;
    info.terminal_title = std::move(title);
    return true;
  });
}

Result<void> record_program_signal(SessionManager& sessions, const ProgramSignal& signal) {
  return std::visit(
      [&](const auto& s) -> Result<void> {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, program_signal::Attention>)
          return set_attention(sessions, s.session_id, s.awaiting_input, s.attention_reason, s.attention_prompt);
        else if constexpr (std::is_same_v<S, program_signal::Progress>)
          return set_progress(sessions, s.session_id, s.progress);
        else
          return set_agent_done(sessions, s.session_id, s.agent_done);
      },
      signal);
}

SignalRecorders::SignalRecorders(SessionManager& sessions, std::shared_ptr<const TerminalWatchChannels> channels)
    : channels_(std::move(channels)) {
  auto* m = &sessions;
  threads_.push_back(start_recorder(channels_->signals, [m](const ProgramSignal& s) {
    log_failure(std::visit([](const auto& v) { return v.session_id; }, s), record_program_signal(*m, s));
  }));
  threads_.push_back(start_recorder(channels_->working, [m](const WorkingUpdate& w) {
    log_failure(w.session_id, set_agent_working(*m, w.session_id, w.working));
  }));
  threads_.push_back(start_recorder(channels_->titles, [m](const AgentIdleEvent& e) {
    if (auto r = set_terminal_title(*m, e.session_id, e.title); !r)
      log().warn("failed to record terminal title", {kv("session_id", e.session_id.to_string()),
                                                      kv("error", r.error().to_string())});
  }));
}

SignalRecorders::~SignalRecorders() {
  for (auto& t : threads_) t.request_stop();
  // Wake the sleepers so that they see the stop at once.
  channels_->signals.wake()->notify();
  channels_->working.wake()->notify();
  channels_->titles.wake()->notify();
  threads_.clear();
}

}  // namespace wendro::daemon::terminal_watch
