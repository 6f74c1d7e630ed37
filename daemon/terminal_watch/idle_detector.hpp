#pragma once
// The agent idle watches of terminal sessions, plugged into the session manager's idle-detector
// seam: one task per watched session, on a strand of the executor its start names, that reads
// the session's output through its ring as a reliable reader (it wakes on every chunk and
// learns exactly when output was lost), runs the session's `AgentIdleWatch` and publishes what
// it finds on the session layer's terminal event channels (the agent idle events on a channel of
// the watches' own, `agent_idle_events`). A watch ends by itself when its
// session record is gone; the watches still running end at their next wake-up once the last
// handle of `TerminalWatches` goes.

#include <atomic>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/session/terminal/events.hpp"
#include "protocol/server_message/sessions.hpp"
#include "util/error.hpp"

namespace wendro::daemon {
class SessionManager;  // daemon/session/session_manager.hpp
namespace session {
class Session;
}  // namespace session
}  // namespace wendro::daemon

namespace wendro::daemon::terminal_watch {

// Whether the agent in the session still runs an active command; an error counts as not.
using ProcessScan = std::function<Result<bool>(const session::Session&)>;

// The agent in a terminal stopped working (`agent_id` is always none here).
using AgentIdleEvents = Broadcast<server_message::AgentIdle>;

class TerminalWatches {
 public:
  explicit TerminalWatches(ProcessScan scan = {})
      : scan_(std::make_shared<const ProcessScan>(std::move(scan))),
        agent_idle_(std::make_shared<AgentIdleEvents>("terminal_agent_idle", session::kTerminalEventCapacity)) {}
  ~TerminalWatches();
  TerminalWatches(const TerminalWatches&) = delete;
  TerminalWatches& operator=(const TerminalWatches&) = delete;

  // Starts watching one session (a created or re-attached terminal). The watch reads from the
  // oldest chunk the session's ring holds, so that a new session's resize marker sizes its
  // screen; the broadcast receiver in `start` is not needed and is dropped.
  void new_idle_detector(session::IdleDetectorStart start);

  const AgentIdleEvents& agent_idle_events() const { return *agent_idle_; }

 private:
  std::shared_ptr<const ProcessScan> scan_;
  std::shared_ptr<AgentIdleEvents> agent_idle_;
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
};

// Plugs a new set of watches into the manager's seam; the manager keeps it alive.
std::shared_ptr<TerminalWatches> plug_terminal_watches(SessionManager& sessions, ProcessScan scan = {});

// Hands every agent idle event of the watches to `agent_idle` (clients and the stored
// notifications take them the way of the durable agents' own), one at a time in channel order
// on `loop`; events sent before this subscribes, or lost to a lag, stay lost.
void relay_agent_idle_events(const TerminalWatches& watches, boost::asio::any_io_executor loop,
                             std::function<void(const server_message::AgentIdle&)> agent_idle);

}  // namespace wendro::daemon::terminal_watch
