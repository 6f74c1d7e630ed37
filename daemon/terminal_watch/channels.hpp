#pragma once
// The channels the terminal watches publish on, and their records. Each is a broadcast that
// never makes a sender wait (an event nobody listens to is dropped), with a wake-up for the
// recorders that sleep until something arrives.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "daemon/core/broadcast.hpp"
#include "daemon/session/wake_signal.hpp"
#include "protocol/session/terminal_progress.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::terminal_watch {

inline constexpr std::size_t kWatchChannelCapacity = 64;

struct WorkingUpdate {
  Uuid session_id;
  bool working = false;
};

// What an agent program signalled through its terminal, as it is written into the session.
namespace program_signal {
struct Attention {
  Uuid session_id;
  bool awaiting_input = false;
  std::optional<std::string> attention_reason;
  std::optional<std::string> attention_prompt;
};
struct Progress {
  Uuid session_id;
  std::optional<TerminalProgress> progress;
};
struct Done {
  Uuid session_id;
  bool agent_done = false;
};
}  // namespace program_signal
using ProgramSignal = std::variant<program_signal::Attention, program_signal::Progress, program_signal::Done>;

// An agent finished or a program raised a notification (the idle channel), or a window title
// stayed long enough to name the session (the title channel).
struct AgentIdleEvent {
  Uuid session_id;
  std::optional<Uuid> agent_id;  // always none from a terminal watch
  std::optional<std::string> session_name;
  std::string working_dir;
  std::optional<std::string> detail;
  std::string title;
};

template <class T>
class WatchChannel {
 public:
  explicit WatchChannel(std::string name) : channel_(std::move(name), kWatchChannelCapacity) {}
  void send(T message) const {
    channel_.send(std::move(message));
    wake_->notify();
  }
  typename Broadcast<T>::Receiver subscribe() const { return channel_.subscribe(); }
  // The wake-up of the channel's one sleeping recorder (other subscribers poll).
  const std::shared_ptr<session::WakeSignal>& wake() const { return wake_; }
  void close() const {
    channel_.close();
    wake_->notify();
  }

 private:
  Broadcast<T> channel_;
  std::shared_ptr<session::WakeSignal> wake_ = std::make_shared<session::WakeSignal>();
};

struct TerminalWatchChannels {
  WatchChannel<WorkingUpdate> working{"working"};
  WatchChannel<ProgramSignal> signals{"program_signals"};
  WatchChannel<AgentIdleEvent> idle{"agent_idle"};
  WatchChannel<AgentIdleEvent> titles{"terminal_titles"};
};

}  // namespace wendro::daemon::terminal_watch
