#include "daemon/server/async_queue.hpp"

#include <atomic>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/execution/context_as.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/recycling_allocator.hpp>

namespace wendro::daemon::server {
namespace asio = boost::asio;

class ParkedTasks;

// A parked task: the resumption of its wait and the work it keeps counted on its loop (a loop
// with a parked task is not out of work). Its loop's ParkedTasks owns it until it is resumed or
// the loop is destroyed; queues and the task's cancellation slot link it weakly. Exactly one of
// a push, a close, a cancellation or the ready check claims it, and only that one resumes it.
class QueuePark {
 public:
  QueuePark(asio::any_io_executor executor, asio::any_io_executor work)
      : executor_(std::move(executor)), work_(std::move(work)) {}
  QueuePark(const QueuePark&) = delete;
  QueuePark& operator=(const QueuePark&) = delete;
  virtual ~QueuePark() = default;

  // Resumes the task through a post to its executor, unless it was claimed already. Any thread.
  static void wake(std::shared_ptr<QueuePark> park) {
    if (park->claimed_.exchange(true, std::memory_order_acq_rel)) return;
    // The resumption is posted, never run here: a waker may be inside a queue that the task's
    // frame owns, and the task could end and destroy that queue before the waker returns.
    const auto& ex = park->executor_;  // the lambda keeps the park, and its executor, alive
    asio::post(ex, [park = std::move(park)] { park->resume(); });
  }

 protected:
  // Runs the task (once; a park dropped with its loop runs nothing).
  virtual void invoke() = 0;
  // Destroys the resumption, and with it the task, without running it.
  virtual void drop() = 0;

 private:
  friend class ParkedTasks;

  // On the task's executor, after a claim.
  void resume();

  std::atomic<bool> claimed_{false};
  const asio::any_io_executor executor_;  // the task's executor, where it resumes
  asio::any_io_executor work_;            // the same, counting work while the task is parked

  // The loop's list of parked tasks: written under its mutex, by the loop's own threads.
  ParkedTasks* tasks_ = nullptr;
  QueuePark* prev_ = nullptr;
  QueuePark* next_ = nullptr;
  std::shared_ptr<QueuePark> keep_;  // the list's own reference, while linked
};

template <class Handler>
class ParkOf final : public QueuePark {
 public:
  ParkOf(Handler handler, asio::any_io_executor executor, asio::any_io_executor work)
      : QueuePark(std::move(executor), std::move(work)), handler_(std::move(handler)) {}

 private:
  void invoke() override {
    if (!handler_) return;
    Handler handler = std::move(*handler_);
    handler_.reset();
    std::move(handler)();
  }
  void drop() override { handler_.reset(); }

  std::optional<Handler> handler_;
};

// Every task parked on one loop (an execution context). Destroying the loop destroys them.
class ParkedTasks final : public asio::execution_context::service {
 public:
  inline static asio::execution_context::id id;

  explicit ParkedTasks(asio::execution_context& context) : asio::execution_context::service(context) {}
  ParkedTasks(const ParkedTasks&) = delete;
  ParkedTasks& operator=(const ParkedTasks&) = delete;
  ~ParkedTasks() override { drop_all(); }

  void link(const std::shared_ptr<QueuePark>& park) {
    std::lock_guard lock(mutex_);
    park->tasks_ = this;
    park->keep_ = park;
    park->next_ = first_;
    if (first_) first_->prev_ = park.get();
    first_ = park.get();
  }

  // Removes a park about to be resumed; a park dropped with the loop already is left alone.
  void unlink(QueuePark& park) {
    std::shared_ptr<QueuePark> keep;
    std::lock_guard lock(mutex_);
    if (park.tasks_ != this) return;
    if (park.prev_) {
      park.prev_->next_ = park.next_;
    } else {
      first_ = park.next_;
    }
    if (park.next_) park.next_->prev_ = park.prev_;
    park.prev_ = park.next_ = nullptr;
    park.tasks_ = nullptr;
    keep = std::move(park.keep_);  // released after the lock; the caller holds the park too
  }

 private:
  void shutdown() override { drop_all(); }

  // Destroys every parked task, outside the lock: a task's frame may own queues and other parks.
  void drop_all() {
    std::vector<std::shared_ptr<QueuePark>> parks;
    {
      std::lock_guard lock(mutex_);
      for (QueuePark* p = first_; p != nullptr;) {
        QueuePark* next = p->next_;
        p->prev_ = p->next_ = nullptr;
        p->tasks_ = nullptr;
        parks.push_back(std::move(p->keep_));
        p = next;
      }
      first_ = nullptr;
    }
    for (auto& park : parks) {
      park->drop();
      park->work_ = nullptr;  // the loop's work ends with the loop, not with the last weak link
    }
  }

  std::mutex mutex_;
  QueuePark* first_ = nullptr;
};

void QueuePark::resume() {
  if (tasks_) tasks_->unlink(*this);
  // The work stays counted until the task has run, so its loop does not run out of work first.
  auto work = std::move(work_);
  invoke();
}

namespace {

// Installed in the waiting task's cancellation slot: a cancellation ends the wait as a wake
// does, and the task's next wait reports it.
struct CancelPark {
  std::weak_ptr<QueuePark> park;
  void operator()(asio::cancellation_type type) {
    if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                 asio::cancellation_type::total)) == asio::cancellation_type::none) {
      return;
    }
    if (auto p = park.lock()) QueuePark::wake(std::move(p));
  }
};

}  // namespace

// Not a coroutine of its own: the park is the one operation the caller awaits.
boost::asio::awaitable<void> AsyncQueueWaits::wait_for(Side side) {
  const bool consumer = side == Side::consumer;
  auto initiate = [this, consumer](auto handler) {
    using Handler = decltype(handler);
    asio::any_io_executor ex = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto& tasks = asio::use_service<ParkedTasks>(asio::query(ex, asio::execution::context_as<asio::execution_context&>));
    asio::any_io_executor work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
    auto park = std::allocate_shared<ParkOf<Handler>>(asio::recycling_allocator<void>(), std::move(handler),
                                                      std::move(ex), std::move(work));
    // Linked with its loop and its cancellation slot before a waker can see it: once in the
    // queue it may be resumed at once, on another thread of a loop with several, so nothing
    // below touches it after that.
    tasks.link(park);
    if (slot.is_connected()) slot.template emplace<CancelPark>(CancelPark{park});
    std::unique_lock lock(mutex_);
    const bool ready = consumer ? (count_ > 0 || closed_) : (count_ < capacity_ || closed_);
    if (ready) {
      lock.unlock();
      QueuePark::wake(std::move(park));
      return;
    }
    if (consumer) {
      consumer_ = Wake(park);
    } else {
      producer_waiters_.emplace_back(park);
    }
  };
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(initiate,
                                                                                  boost::asio::use_awaitable);
}

void AsyncQueueWaits::wake(const Wake& waiter) {
  if (auto park = waiter.lock()) QueuePark::wake(std::move(park));
}

void AsyncQueueWaits::wake_consumer(std::unique_lock<std::mutex>& lock) {
  std::optional<Wake> waiter = std::exchange(consumer_, std::nullopt);
  lock.unlock();
  if (waiter) wake(*waiter);
}

void AsyncQueueWaits::wake_producers(std::unique_lock<std::mutex>& lock) {
  // Most pops find no producer waiting: leave the waiters' deque (and its allocation) alone.
  if (producer_waiters_.empty()) {
    lock.unlock();
    return;
  }
  decltype(producer_waiters_) waiters;
  waiters.swap(producer_waiters_);
  lock.unlock();
  for (auto& w : waiters) wake(w);
}

}  // namespace wendro::daemon::server
