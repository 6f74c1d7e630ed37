#pragma once
// The tables the agent management requests keep for the daemon's life: the settings a running
// runtime was started with while a change waits for the reply to end, and the waits for an
// agent's next reply-ready notice (the hand-off of a fresh start).

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "daemon/db/agents/agents.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::agent {

// Agent id to (runtime session, the agent as that runtime's settings last were).
class RuntimeSettingsSnapshots {
 public:
  // Keeps an entry for the same session (its first snapshot wins); replaces one for another.
  void remember_live_agent_settings(const db::AgentInfoRow& agent, const std::string& session_id);
  // Removes the agent's entry; the stored record only when its session is the given one.
  std::optional<db::AgentInfoRow> take_live_agent_settings(const std::string& agent_id, const std::optional<std::string>& session_id);
  void forget(const std::string& agent_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, db::AgentInfoRow>> entries_;
};

// One wait for an agent's reply-ready notices: each notice leaves a wake token (one at most;
// a waiter reads the transcript when woken, so merged wakes lose nothing).
class IdleWait {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  IdleWait(const boost::asio::any_io_executor& executor, Uuid agent_id);
  const Uuid agent_id;
  Channel wakes;
};

class IdleListeners {
 public:
  std::shared_ptr<IdleWait> subscribe(const boost::asio::any_io_executor& executor, const Uuid& agent_id);
  void unsubscribe(const std::shared_ptr<IdleWait>& wait);
  // Wakes every wait of the agent.
  void notify(const Uuid& agent_id);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<IdleWait>> waits_;
};

struct ManageTables {
  RuntimeSettingsSnapshots snapshots;
  IdleListeners idle;
  std::mutex retry_lock;  // one "try again" at a time on the node
};

}  // namespace wendro::daemon::agent
