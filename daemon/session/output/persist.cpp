#include "daemon/session/output/persist.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/core/logging.hpp"
#include "daemon/core/spawn_logged.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "daemon/db/sessions/sessions.hpp"
#include "daemon/session/session_task.hpp"
#include "util/clock.hpp"
#include "util/run_blocking.hpp"

namespace wendro::daemon::session {
namespace asio = boost::asio;

// One batch handed to the store queue, and what to tell its worker once it was written.
struct StoreRequest {
  std::shared_ptr<db::SharedPendingOutput> pending;  // what `batch` points into
  db::SessionOutputBatch batch;
  std::function<void(Result<void>)> done;  // called once, from the store's writer task or an abort
};

namespace {

// The workers of one database hand their batches here. One writer task at a time takes what is
// queued, up to kMaxSessionsPerCommit batches per transaction, and writes it on the pool, until
// nothing is: sessions whose workers wake at the same moment make one commit between them
// instead of queueing for the store's lock one commit each, and no pool thread waits for another.
class OutputStoreQueue {
 public:
  explicit OutputStoreQueue(db::DatabaseHandle db) : db_(std::move(db)) {}

  // The writer task runs on `executor` (the submitting worker's).
  void submit(std::shared_ptr<StoreRequest> request, const std::shared_ptr<OutputStoreQueue>& self,
              const asio::any_io_executor& executor, asio::thread_pool& pool) {
    {
      std::lock_guard lock(mutex_);
      queued_.push_back(std::move(request));
      if (writer_running_) return;
      writer_running_ = true;
    }
    spawn_logged(executor, "session output store", drain(self, pool));
  }

  // Takes the request back while it is still queued (its worker hears "aborted"); waits while
  // it is being written.
  void withdraw(const std::shared_ptr<StoreRequest>& request) {
    std::unique_lock lock(mutex_);
    if (auto it = std::find(queued_.begin(), queued_.end(), request); it != queued_.end()) {
      queued_.erase(it);
      lock.unlock();
      request->done(fail("aborted"));
      return;
    }
    changed_.wait(lock, [&] { return std::find(writing_.begin(), writing_.end(), request) == writing_.end(); });
  }

 private:
  static asio::awaitable<void> drain(std::shared_ptr<OutputStoreQueue> self, asio::thread_pool& pool) {
    // However else the task ends (an exception, its loop torn down), the next submit starts
    // another.
    struct Running {
      OutputStoreQueue& queue;
      bool armed = true;
      ~Running() {
        if (!armed) return;
        std::lock_guard lock(queue.mutex_);
        queue.writer_running_ = false;
      }
    } running{*self};
    for (;;) {
      std::vector<std::shared_ptr<StoreRequest>> group;
      {
        std::lock_guard lock(self->mutex_);
        if (self->queued_.empty()) {
          self->writer_running_ = false;
          running.armed = false;
          co_return;
        }
        const auto n = std::min(self->queued_.size(), kMaxSessionsPerCommit);
        group.assign(self->queued_.begin(), self->queued_.begin() + static_cast<std::ptrdiff_t>(n));
        self->queued_.erase(self->queued_.begin(), self->queued_.begin() + static_cast<std::ptrdiff_t>(n));
        self->writing_ = group;
      }
      // A withdraw waits on its own thread, which may be the one this task resumes on: the
      // group counts as written on the pool already.
      auto write = [&self, &group] {
        auto results = self->write_group(group);
        {
          std::lock_guard lock(self->mutex_);
          self->writing_.clear();
        }
        self->changed_.notify_all();
        return results;
      };
      auto results = co_await run_blocking(pool, write);
      for (std::size_t i = 0; i < group.size(); ++i) group[i]->done(std::move(results[i]));
    }
  }

  std::vector<Result<void>> write_group(const std::vector<std::shared_ptr<StoreRequest>>& group) {
    std::vector<Result<void>> results(group.size());
    try {
      std::vector<db::SessionOutputBatch> batches;
      for (const auto& r : group) batches.push_back(r->batch);
      auto together = db::append_sessions_output(*db_, batches);
      if (together) return results;
      // One session's failure must not hold the others back: each is tried alone, and each
      // gets its own answer. A lone write that fails as the group did (a full disk, a broken
      // file) fails for every session: the rest get that answer without another attempt.
      const auto group_error = together.error().to_string();
      for (std::size_t i = 0; i < group.size(); ++i) {
        results[i] = db::append_session_output(*db_, group[i]->batch.session_id, *group[i]->batch.output);
        if (!results[i] && results[i].error().to_string() == group_error) {
          for (std::size_t j = i + 1; j < group.size(); ++j) results[j] = std::unexpected(together.error());
          break;
        }
      }
    } catch (const std::exception& e) {
      for (auto& r : results)
        if (r) r = fail(e.what());
    }
    return results;
  }

  db::DatabaseHandle db_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<StoreRequest>> queued_;
  std::vector<std::shared_ptr<StoreRequest>> writing_;
  bool writer_running_ = false;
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

}  // namespace

// What a worker's task and its owner share: whether it was stopped, and its batch in the queue.
struct OutputPersistWorker::Control {
  std::shared_ptr<OutputStoreQueue> store;
  std::shared_ptr<db::SharedPendingOutput> pending;  // told when the worker stops
  std::mutex mutex;
  bool stopped = false;
  std::shared_ptr<StoreRequest> queued;
};

namespace {

using Control = OutputPersistWorker::Control;

// Hands the session's pending output to the store queue and waits for its outcome; "aborted"
// without a write once the worker was stopped.
asio::awaitable<Result<void>> write_pending(const std::shared_ptr<Control>& control, const std::string& session_id,
                                            const std::shared_ptr<db::SharedPendingOutput>& pending, asio::thread_pool& pool) {
  auto initiate = [&](auto handler) {
    auto home = asio::get_associated_executor(handler);
    auto held = std::make_shared<decltype(handler)>(std::move(handler));
    auto request = std::make_shared<StoreRequest>();
    request->pending = pending;
    request->batch = {.session_id = session_id, .output = pending.get()};
    request->done = [held, work = asio::make_work_guard(home)](Result<void> result) mutable {
      asio::post(work.get_executor(), [held, result = std::move(result)]() mutable { std::move(*held)(std::move(result)); });
    };
    {
      std::lock_guard lock(control->mutex);
      if (!control->stopped) {
        control->queued = request;
        control->store->submit(request, control->store, home, pool);
        return;
      }
    }
    request->done(fail("aborted"));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(Result<void>)>(initiate, asio::use_awaitable);
}

bool stopped(Control& control) {
  std::lock_guard lock(control.mutex);
  return control.stopped;
}

asio::awaitable<void> run_worker(std::shared_ptr<Control> control, std::string session_id,
                                 std::shared_ptr<db::SharedPendingOutput> pending, std::shared_ptr<WakeSignal> wake,
                                 asio::thread_pool& pool) {
  bool coalesce;
  {
    std::lock_guard lock(pending->mutex);
    coalesce = pending->buffer.coalesce;
  }
  const auto period = coalesce ? std::chrono::steady_clock::duration(kTerminalPersistPeriod)
                               : std::chrono::steady_clock::duration(kSdkPersistPeriod);
  auto& clock = Clock::real();
  // A wake-up does not move the timer's schedule.
  auto next_tick = clock.now_steady();
  // After a failed write nothing is tried before `retry_at`, wake-ups or not: the wait
  // doubles with each failure, so that a full disk is not hammered (and the store's lock not
  // taken) many times a second by every busy session.
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  auto backoff = kFirstRetryDelay;
  for (;;) {
    const auto now = clock.now_steady();
    if (retry_at && now < *retry_at) {
      co_await wake->async_wait_for(*retry_at - now);
      if (stopped(*control)) co_return;
      continue;
    }
    if (!retry_at && now < next_tick) co_await wake->async_wait_for(next_tick - now);
    if (stopped(*control)) co_return;
    while (next_tick <= clock.now_steady()) next_tick += period;
    if (nothing_pending(*pending)) continue;
    auto written = co_await write_pending(control, session_id, pending, pool);
    {
      std::lock_guard lock(control->mutex);
      if (control->stopped) co_return;
      control->queued.reset();
    }
    // Producers held back while the buffer was full look again.
    pending->notify_written();
    if (written) {
      retry_at.reset();
      backoff = kFirstRetryDelay;
    } else {
      retry_at = clock.now_steady() + backoff;
      backoff = std::min<std::chrono::steady_clock::duration>(backoff * 2, kLongestRetryDelay);
    }
    // A full disk fails every write of every session until space returns: the warnings are
    // held back, with the count of those not written.
    static WarnThrottle failures;
    if (!written)
      failures.warn(log(), "failed to persist session output; retained for retry", kv("session_id", session_id),
                    kv("error", written.error().to_string()));
  }
}

}  // namespace

OutputPersistWorker::OutputPersistWorker(std::string session_id, std::shared_ptr<db::SharedPendingOutput> pending,
                                         std::shared_ptr<WakeSignal> wake, db::DatabaseHandle db,
                                         asio::any_io_executor executor, asio::thread_pool& blocking)
    : control_(std::make_shared<Control>()), wake_(wake) {
  control_->store = store_queue_for(db);
  control_->pending = pending;
  spawn_session_task(executor, "output persistence",
                     run_worker(control_, std::move(session_id), std::move(pending), std::move(wake), blocking));
}

OutputPersistWorker::~OutputPersistWorker() { abort(); }

void OutputPersistWorker::abort() {
  std::shared_ptr<StoreRequest> queued;
  {
    std::lock_guard lock(control_->mutex);
    if (control_->stopped) return;
    control_->stopped = true;
    queued = std::exchange(control_->queued, nullptr);
  }
  if (queued) control_->store->withdraw(queued);
  wake_->notify();
  // Nothing writes the session's output any more: producers waiting for room go on.
  if (auto& pending = control_->pending) {
    {
      std::lock_guard lock(pending->mutex);
      pending->buffer.writer_stopped = true;
    }
    pending->notify_written();
  }
}

}  // namespace wendro::daemon::session
