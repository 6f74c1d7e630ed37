#pragma once
// A connection's stream registries: the sessions it opened, the output forwarder of each
// session it streams, the session it last attached to, and what the delivery of output to it
// must drop (sessions awaiting a resync, the marks of history it already received). One mutex
// guards them, held only for short sections that await nothing.
//
// The registry of every connection's state, by connection id, lets the connection loop's hooks
// (end, fell behind, session killed) and the request handlers find the same state.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "daemon/server/ws/broadcast_wait.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_streams {

// The handle of one output forwarder task: it can be aborted at any wait, and it tells when it
// has ended (by itself or aborted).
class ForwarderTask {
 public:
  void abort() const { stop_.stop(); }
  bool finished() const { return finished_->load(); }
  const server::WaitStop& stop() const { return stop_; }
  // Set by the task as it ends.
  const std::shared_ptr<std::atomic<bool>>& finished_flag() const { return finished_; }

 private:
  server::WaitStop stop_;
  std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
};

struct ConnStreams {
  explicit ConnStreams(std::string connection_id, std::optional<std::string> client_name = std::nullopt)
      : connection_id(std::move(connection_id)), client_name(std::move(client_name)) {}

  const std::string connection_id;
  const std::optional<std::string> client_name;

  std::mutex mutex;
  // Under `mutex`:
  std::vector<Uuid> opened_sessions;
  std::map<Uuid, ForwarderTask> output_tasks;
  std::optional<Uuid> attached_session;
  std::set<Uuid> awaiting_resync;             // the client fell behind; it resubscribes
  std::map<Uuid, std::uint64_t> replay_marks;  // the highest seq a history reply gave the client
  bool ended = false;                          // the connection is gone: nothing is registered again

  // The number of entries in `output_tasks`, rewritten after every change.
  std::shared_ptr<std::atomic<std::size_t>> output_task_count = std::make_shared<std::atomic<std::size_t>>(0);

  // Under `mutex`. A handle displaced by the insertion is dropped without aborting its task.
  void insert_output_task(const Uuid& session_id, ForwarderTask task);
  std::optional<ForwarderTask> remove_subscription(const Uuid& session_id);
  // Moves every forwarder out (the map's storage released) and sets the count to 0; the caller
  // aborts them.
  std::map<Uuid, ForwarderTask> take_all_subscriptions();
  // Removes and aborts the session's forwarder; whether there was one.
  bool abort_output_task(const Uuid& session_id);
};

// A connection's empty registry whose forwarder count is mirrored into `counter` (shared with
// whoever reads it without the connection).
std::shared_ptr<ConnStreams> new_subscription_registry(std::string connection_id, std::optional<std::string> client_name,
                                                       std::shared_ptr<std::atomic<std::size_t>> counter);

// "<client name> (<connection id>)", "unknown" for a missing name.
std::string client_label(const std::optional<std::string>& client_name, const std::string& connection_id);

class StreamRegistry {
 public:
  // The connection's state, made when it starts.
  std::shared_ptr<ConnStreams> open(const std::string& connection_id, std::optional<std::string> client_name = std::nullopt);
  std::shared_ptr<ConnStreams> find(const std::string& connection_id) const;
  // The connection ended: every forwarder is aborted and the state forgotten. Gives the
  // sessions it had opened, whose client counts the caller gives back.
  std::vector<Uuid> close(const std::string& connection_id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ConnStreams>> by_connection_;
};

}  // namespace wendro::daemon::session_streams
