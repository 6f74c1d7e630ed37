#pragma once
// The output persistence worker of one session: moves the chunks publishing left in the
// session's PendingOutput into the store in batches, every 30 s for a terminal (1 s for an SDK
// session) or sooner when publishing wakes it. A batch that cannot be written stays pending and
// is retried after a wait that doubles with each failure; database errors never end the
// worker. The worker is a task on the event loop; the workers of one database hand their batches to one queue, which writes them on the
// blocking pool, one transaction at a time: batches that arrive while one is written share the
// next transaction.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/pending_output.hpp"
#include "daemon/session/output/wake_signal.hpp"

namespace wendro::daemon::session {

inline constexpr auto kTerminalPersistPeriod = std::chrono::seconds(30);
inline constexpr auto kSdkPersistPeriod = std::chrono::seconds(1);
// Sessions written in one transaction at most: about half a MiB of busy terminal output, so
// the store's lock is released every few milliseconds for its other writers.
inline constexpr std::size_t kMaxSessionsPerCommit = 8;
// After a failed write a worker waits this long before the next, doubling up to the longest.
inline constexpr std::chrono::steady_clock::duration kFirstRetryDelay = std::chrono::seconds(1);
inline constexpr std::chrono::steady_clock::duration kLongestRetryDelay = std::chrono::seconds(60);

class OutputPersistWorker {
 public:
  // Starts the worker on a strand of `executor`; its first pass runs at once. Batches are
  // written on `blocking`, which outlives the worker's task.
  OutputPersistWorker(std::string session_id, std::shared_ptr<db::SharedPendingOutput> pending,
                      std::shared_ptr<WakeSignal> wake, db::DatabaseHandle db, boost::asio::any_io_executor executor,
                      boost::asio::thread_pool& blocking);
  // Aborts.
  ~OutputPersistWorker();
  OutputPersistWorker(const OutputPersistWorker&) = delete;
  OutputPersistWorker& operator=(const OutputPersistWorker&) = delete;

  // Stops the worker: nothing is written after this returns. A batch being written finishes
  // first (its chunks are marked written); one still queued is dropped and stays pending.
  void abort();

  struct Control;

 private:
  std::shared_ptr<Control> control_;
  std::shared_ptr<WakeSignal> wake_;
};

}  // namespace wendro::daemon::session
