#include "daemon/session/persist.hpp"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "daemon/core/logging.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "daemon/db/sessions/sessions.hpp"

namespace wendro::daemon::session {
namespace {

// The workers of one database hand their batch writes here. While one transaction runs, the
// batches that arrive wait and then go into the next transaction together, so sessions whose
// workers wake at the same moment make one commit between them instead of queueing for the
// store's lock one commit each.
class OutputStoreQueue {
 public:
  explicit OutputStoreQueue(db::DatabaseHandle db) : db_(std::move(db)) {}

  // Blocks until this session's pending output was written, or its write failed.
  Result<void> write(const std::string& session_id, db::SharedPendingOutput& pending) {
    Request me{.batch = {.session_id = session_id, .output = &pending}};
    std::unique_lock lock(mutex_);
    queued_.push_back(&me);
    while (!me.done) {
      if (writing_) {
        changed_.wait(lock);
        continue;
      }
      // Nobody writes: this caller writes what is queued (its own batch among it).
      writing_ = true;
      const auto n = std::min(queued_.size(), kMaxSessionsPerCommit);
      std::vector<Request*> group(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
      queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
      lock.unlock();
      try {
        write_group(group);
      } catch (...) {
        for (auto* r : group) r->thrown = std::current_exception();
      }
      lock.lock();
      for (auto* r : group) r->done = true;
      writing_ = false;
      changed_.notify_all();
    }
    if (me.thrown) std::rethrow_exception(me.thrown);
    return std::move(me.result);
  }

 private:
  struct Request {
    db::SessionOutputBatch batch;
    Result<void> result;
    std::exception_ptr thrown;
    bool done = false;
  };

  void write_group(const std::vector<Request*>& group) {
    std::vector<db::SessionOutputBatch> batches;
    for (auto* r : group) batches.push_back(r->batch);
    if (db::append_sessions_output(*db_, batches)) return;
    // One session's failure must not hold the others back: each is tried alone, and each
    // gets its own answer.
    for (auto* r : group) r->result = db::append_session_output(*db_, r->batch.session_id, *r->batch.output);
  }

  db::DatabaseHandle db_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Request*> queued_;
  bool writing_ = false;
};

// One queue per database, shared by its workers; it lives while a worker holds it, and holds
// the database, so an address in the table is never that of another database.
std::shared_ptr<OutputStoreQueue> store_queue_for(const db::DatabaseHandle& db) {
  static std::mutex mutex;
  static std::map<const db::Database*, std::weak_ptr<OutputStoreQueue>> queues;
  std::lock_guard lock(mutex);
  std::erase_if(queues, [](const auto& e) { return e.second.expired(); });
  auto& slot = queues[db.get()];
  auto queue = slot.lock();
  if (!queue) {
    queue = std::make_shared<OutputStoreQueue>(db);
    slot = queue;
  }
  return queue;
}

const Log& log() {
  static const Log l("wendro_daemon::session::persist");
  return l;
}

bool nothing_pending(db::SharedPendingOutput& pending) {
  std::lock_guard lock(pending.mutex);
  return pending.buffer.entries.size() == pending.buffer.persisted;
}

void run_worker(std::stop_token stop, const std::string& session_id, db::SharedPendingOutput& pending, WakeSignal& wake,
                OutputStoreQueue& store) {
  bool coalesce;
  {
    std::lock_guard lock(pending.mutex);
    coalesce = pending.buffer.coalesce;
  }
  const auto period = coalesce ? std::chrono::steady_clock::duration(kTerminalPersistPeriod)
                               : std::chrono::steady_clock::duration(kSdkPersistPeriod);
  // A wake-up does not move the timer's schedule.
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_tick) wake.wait_for(next_tick - now);
    if (stop.stop_requested()) return;
    while (next_tick <= std::chrono::steady_clock::now()) next_tick += period;
    if (nothing_pending(pending)) continue;
    // A full disk fails every write of every session until space returns: the warnings are
    // held back, with the count of those not written.
    static WarnThrottle failures;
    try {
      if (auto written = store.write(session_id, pending); !written)
        failures.warn(log(), "failed to persist session output; retained for retry", kv("session_id", session_id),
                      kv("error", written.error().to_string()));
    } catch (const std::exception& e) {
      failures.warn(log(), "output persistence worker failed; retained for retry", kv("session_id", session_id),
                    kv("error", e.what()));
    }
  }
}

}  // namespace

OutputPersistWorker::OutputPersistWorker(std::string session_id, std::shared_ptr<db::SharedPendingOutput> pending,
                                         std::shared_ptr<WakeSignal> wake, db::DatabaseHandle db)
    : wake_(wake) {
  thread_ = std::jthread([id = std::move(session_id), pending = std::move(pending), wake = std::move(wake),
                          store = store_queue_for(db)](std::stop_token stop) { run_worker(stop, id, *pending, *wake, *store); });
}

OutputPersistWorker::~OutputPersistWorker() { abort(); }

void OutputPersistWorker::abort() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  wake_->notify();
  thread_.join();
}

}  // namespace wendro::daemon::session
