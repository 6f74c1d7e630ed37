#pragma once
// The scheduler's writes to the store, in the order they were made, on one blocking thread at a
// time, so that no run start or completion waits for the disk: the loop's starts stay on time
// under load, and the order still holds after a crash (a task's state before the run that
// follows it). The task states and runs waiting together are written in one transaction; a
// task whose state is already waiting is written once, with its newest state. Reads and other
// steps go through the same queue, so they see every write made before them.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/db/engine/database.hpp"
#include "protocol/task/task_run.hpp"

namespace wendro::daemon::scheduler {

class StoreQueue : public std::enable_shared_from_this<StoreQueue> {
 public:
  StoreQueue(db::DatabaseHandle db, boost::asio::thread_pool& pool) : db_(std::move(db)), pool_(pool) {}

  // Queues a write; `on_error` (the first one given is kept) is called on the writing thread
  // with a failure.
  void save_task(const Task& task, std::function<void(const Task&, const Error&)> on_error);
  void save_run(const TaskRun& run, std::function<void(const TaskRun&, const Error&)> on_error);

  // Runs `call` after every write queued before it, and hands back its result. `call` captures
  // nothing with a destructor (ids, pointers into the awaiting frame): it is an argument of a
  // co_await expression, which GCC 12 can destroy twice. It is passed on as a function of its
  // result type, so that the wait compiles once per result type rather than once per call site.
  template <class F, class R = std::invoke_result_t<F&, db::Database&>>
  boost::asio::awaitable<R> run(F call) {
    return run_step<R>(std::move_only_function<R(db::Database&)>(std::move(call)));
  }

  std::size_t waiting() const;

 private:
  template <class R>
  boost::asio::awaitable<R> run_step(std::move_only_function<R(db::Database&)> call) {
    auto initiate = [this](auto handler, std::move_only_function<R(db::Database&)> fn) {
      auto home = boost::asio::get_associated_executor(handler);
      auto work = boost::asio::make_work_guard(home);
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      push(Entry{.step = [db = db_, shared, fn = std::move(fn), work = std::move(work)]() mutable {
        R result = fn(*db);
        auto ex = work.get_executor();
        boost::asio::post(ex, [shared, result = std::move(result)]() mutable { std::move(*shared)(std::move(result)); });
      }});
    };
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(initiate, boost::asio::use_awaitable,
                                                                                      std::move(call));
  }

  // A task's state (its newest, taken when written), a run, or any other step.
  struct Entry {
    std::optional<Uuid> task;
    std::optional<TaskRun> run;
    std::move_only_function<void()> step;
  };
  void push(Entry entry);
  void drain();
  void write_rows(std::vector<Entry>& rows);

  std::function<void(const Task&, const Error&)> on_task_error_;
  std::function<void(const TaskRun&, const Error&)> on_run_error_;

  db::DatabaseHandle db_;
  boost::asio::thread_pool& pool_;
  mutable std::mutex mutex_;
  std::deque<Entry> items_;
  std::map<Uuid, Task> pending_states_;  // the newest state of each task whose write waits
  bool draining_ = false;
};

}  // namespace wendro::daemon::scheduler
