#pragma once
// What scheduled sends are served with: the store, the sessions of this node, the blocking pool
// for store calls, the clock, the agent engine's message entry point, and the lock and wake-up
// the requests share with the delivery loop. The session hooks default to the session manager;
// tests replace them.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/agents/agents.hpp"
#include "daemon/core/broadcast.hpp"
#include "daemon/db/engine/database.hpp"
#include "daemon/server/ws/broadcast_wait.hpp"
#include "protocol/schedule/scheduled_send.hpp"
#include "protocol/session/info.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {
class SessionManager;
}  // namespace wendro::daemon

namespace wendro::daemon::scheduler {

// One token in a channel of capacity one: held by update, send-now and cancel from the load to
// the store, and by the loop for a whole pass (defined in the .cpp, the only file that makes or
// takes one).
class ScheduledSendLock;

class ScheduledSendLockGuard {
 public:
  static boost::asio::awaitable<ScheduledSendLockGuard> acquire(const std::shared_ptr<ScheduledSendLock>& lock);
  ScheduledSendLockGuard(ScheduledSendLockGuard&& other) noexcept : lock_(std::move(other.lock_)) {}
  ScheduledSendLockGuard& operator=(ScheduledSendLockGuard&&) = delete;
  ~ScheduledSendLockGuard();

 private:
  explicit ScheduledSendLockGuard(std::shared_ptr<ScheduledSendLock> lock) : lock_(std::move(lock)) {}
  std::shared_ptr<ScheduledSendLock> lock_;
};

struct ScheduledSendServices {
  db::DatabaseHandle db;                     // none: "scheduled send storage is unavailable"
  std::shared_ptr<SessionManager> sessions;  // this node's sessions
  boost::asio::thread_pool* blocking = nullptr;  // store calls; none: on the calling thread
  Clock* clock = &Clock::real();
  // The agent events broadcast (`agent_idle` among them) the loop listens to; none: the loop
  // passes on its timer and wake-ups only.
  const Broadcast<json::Value>* agent_events = nullptr;
  // Hands a text to a durable agent as a user message; the agent engine's send.
  std::function<boost::asio::awaitable<Result<void>>(const Uuid& agent_id, const std::string& text)> send_to_agent;
  // Session hooks; empty ones use `sessions`.
  std::function<std::optional<SessionInfo>(const Uuid&)> find_session;
  std::function<Result<void>(const Uuid&)> check_running_terminal;
  std::function<Result<void>(const Uuid&, std::string)> write_input;

  std::shared_ptr<ScheduledSendLock> scheduled_send_lock;
  // Raising it (`raise_wake`) starts a loop pass at once.
  server::WaitStop scheduled_send_wakeup;
};
using ScheduledSendHandle = std::shared_ptr<const ScheduledSendServices>;

// `scheduled_send_lock` made on the executor.
std::shared_ptr<ScheduledSendServices> make_scheduled_send_services(const boost::asio::any_io_executor& executor);

void raise_wake(const ScheduledSendServices& services);
Timestamp send_now(const ScheduledSendServices& services);

// The store, or "scheduled send storage is unavailable".
Result<db::Database*> scheduled_send_storage(const ScheduledSendServices& services);

// Runs a store call on the blocking pool (or here without one). The call is passed on as a
// function of its result type, so that the wait is compiled once per result type (the common
// ones in daemon/scheduler/scheduled_send/services.cpp) rather than once per call site.
template <class R>
boost::asio::awaitable<R> run_store_call(const ScheduledSendServices& services, std::move_only_function<R()> call);
template <class F>
auto on_store(const ScheduledSendServices& services, F call) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  return run_store_call<std::invoke_result_t<F&>>(services, std::move(call));
}

// The send's session: its live info on this node, none once it ended; a session this node
// does not hold is looked up in the cluster's session table, else none.
std::optional<SessionInfo> find_session_info(const ScheduledSendServices& services, const Uuid& session_id);

// Store reads and writes of typed sends.
Result<std::vector<ScheduledSend>> read_target_scheduled_sends(db::Database& db, const ScheduleTarget& target);
Result<std::vector<ScheduledSend>> read_all_scheduled_sends(db::Database& db);
Result<void> store_scheduled_send(db::Database& db, const ScheduledSend& send);
// The send with that id when it belongs to the target; else "scheduled message {} not found;
// it may have been sent" (a send of another target reads exactly like a missing one).
Result<ScheduledSend> load_scheduled_send_of_target(db::Database& db, const ScheduleTarget& target, const Uuid& id);
Result<std::optional<db::AgentInfoRow>> load_target_agent(db::Database& db, const Uuid& agent_id);

// Records why a send did not go: its state and error, `updated_at` now, stored.
Result<void> mark_scheduled_send_not_sent(db::Database& db, ScheduledSend& send, ScheduledSendState state,
                                          const std::string& reason, Timestamp now);

}  // namespace wendro::daemon::scheduler

#include "daemon/scheduler/scheduled_send/services_impl.hpp"
