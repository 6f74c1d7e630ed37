#pragma once
// The agent idle watches of terminal sessions: one thread per watched session that reads the
// session's output as a reliable reader (so missed output is known, not silently skipped),
// runs the session's `AgentIdleWatch` and publishes what it finds on the watch channels. A
// watch ends by itself when its session record is gone; the service stops and joins the
// remaining ones when it is dropped.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/config/notes_sections.hpp"
#include "daemon/session/session.hpp"
#include "daemon/terminal_watch/channels.hpp"
#include "util/agent_watch/detection.hpp"
#include "util/error.hpp"

namespace wendro::daemon::terminal_watch {

// Whether the agent in the session still runs an active command; an error counts as not.
using ProcessScan = std::function<Result<bool>(const session::Session&)>;

class TerminalWatches {
 public:
  // `patterns`: the configured working-title patterns (the configuration gives the built-in
  // list when none are set).
  TerminalWatches(std::shared_ptr<const TerminalWatchChannels> channels,
                  const std::vector<config::AgentDetectionPattern>& patterns, ProcessScan scan = {});
  ~TerminalWatches();
  TerminalWatches(const TerminalWatches&) = delete;
  TerminalWatches& operator=(const TerminalWatches&) = delete;

  // Starts watching a terminal session that was created or re-attached: the watch reads its
  // output from the oldest chunk its ring still holds, so a new session's resize marker sizes
  // the screen.
  void new_idle_detector(const std::shared_ptr<session::Session>& session);

  const TerminalWatchChannels& channels() const { return *channels_; }

 private:
  void reap_finished();

  std::shared_ptr<const TerminalWatchChannels> channels_;
  std::vector<agent_watch::TitlePatternSpec> patterns_;
  ProcessScan scan_;
  std::mutex mutex_;
  struct Running {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Running> running_;
};

}  // namespace wendro::daemon::terminal_watch
