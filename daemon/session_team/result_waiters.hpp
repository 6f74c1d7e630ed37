#pragma once
// The requests waiting for a worker's result (a hand-off, a team wait), by worker session: at
// most one per worker. A waiter is a sink that several workers of one wait share, so that the
// wait sees the reports in the order they came; each worker's entry delivers once, either its
// result or, when the entry was replaced or withdrawn, its end without one.

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "protocol/team/team_worker.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon::session_team {

// What a waiter learns of one worker: its result, or none when its entry ended without one.
struct WorkerOutcome {
  Uuid worker;
  std::optional<WorkerResult> result;
};

class ResultSink {
  struct Channel;

 public:
  // `capacity`: the number of workers the wait registers (each delivers at most once).
  // Out of line (result_waiters.cpp), like every use of the channel: its code is compiled
  // once, not in each file that names the waiters.
  ResultSink(const boost::asio::any_io_executor& executor, std::size_t capacity);
  ~ResultSink();
  void deliver(WorkerOutcome outcome);
  std::optional<WorkerOutcome> try_next();
  // The next outcome, or none when `limit` passes first (an outcome already there counts, also
  // with a limit of zero).
  boost::asio::awaitable<std::optional<WorkerOutcome>> await_worker_completion(std::chrono::steady_clock::duration limit);

 private:
  std::unique_ptr<Channel> channel_;
};

class WorkerResultWaiters {
 public:
  // Registers the sink for the worker; an earlier waiter of the worker learns its end.
  void add(const Uuid& worker, std::shared_ptr<ResultSink> sink);
  // Removes the worker's entry; its waiter learns its end.
  void withdraw(const Uuid& worker);
  // Takes the worker's entry out to hand it the result; none when nobody waits.
  std::shared_ptr<ResultSink> take(const Uuid& worker);
  bool waiting(const Uuid& worker) const;

 private:
  mutable std::mutex mutex_;
  std::map<Uuid, std::shared_ptr<ResultSink>> waiters_;
};

}  // namespace wendro::daemon::session_team
