#pragma once
// The output persistence worker of one session: moves the chunks publishing left in the
// session's PendingOutput into the store in batches, every 30 s for a terminal (1 s for an SDK
// session) or sooner when publishing wakes it. A batch that cannot be written stays pending and
// is retried; database errors never end the worker. The workers of one database write through
// one queue: batches that wake at the same moment share one transaction.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "daemon/db/engine/database.hpp"
#include "daemon/db/sessions/pending_output.hpp"
#include "daemon/session/wake_signal.hpp"

namespace wendro::daemon::session {

inline constexpr auto kTerminalPersistPeriod = std::chrono::seconds(30);
inline constexpr auto kSdkPersistPeriod = std::chrono::seconds(1);
// Sessions written in one transaction at most: about half a MiB of busy terminal output, so
// the store's lock is released every few milliseconds for its other writers.
inline constexpr std::size_t kMaxSessionsPerCommit = 8;

class OutputPersistWorker {
 public:
  // Starts the worker; its first pass runs at once.
  OutputPersistWorker(std::string session_id, std::shared_ptr<db::SharedPendingOutput> pending,
                      std::shared_ptr<WakeSignal> wake, db::DatabaseHandle db);
  // Aborts: a batch being written finishes first (its chunks are marked written).
  ~OutputPersistWorker();
  OutputPersistWorker(const OutputPersistWorker&) = delete;
  OutputPersistWorker& operator=(const OutputPersistWorker&) = delete;

  void abort();

 private:
  std::jthread thread_;
  std::shared_ptr<WakeSignal> wake_;
};

}  // namespace wendro::daemon::session
