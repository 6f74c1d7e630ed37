#pragma once
// A follower of an SDK agent's output events that another feature plugs in (the live output of
// the agent's Bash tasks). The standard-output reader hands it every line that parses as JSON,
// one at a time; the exit watcher ends it once the process has ended or was killed, and a line
// read after that is ignored by the tap.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "daemon/session/output/stream.hpp"

namespace wendro::json {
class Node;
}  // namespace wendro::json

namespace wendro::daemon::session {

class AgentEventTap {
 public:
  virtual ~AgentEventTap() = default;
  virtual void on_event(const json::Node& event) = 0;
  // Stops whatever the tap started; called from another thread than `on_event`.
  virtual void end() = 0;
};

// Builds the tap of one agent process from the session's environment, its run-as account and
// its output.
using AgentEventTapFactory = std::function<std::shared_ptr<AgentEventTap>(
    const std::map<std::string, std::string>& env, const std::optional<std::string>& run_as_user, const SessionOutput& output)>;

}  // namespace wendro::daemon::session
