#pragma once
// Jobs run one at a time, in the order they were posted, on a thread pool's threads: what a
// strand of the pool does, without a strand's tie to the pool. A strand must be destroyed while
// its pool lives; the cluster bridge holds its event callbacks (and what they capture) until its
// coroutine's frame goes, which at exit can be after the daemon's blocking pool is gone.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace wendro::daemon {

class SerialJobs : public std::enable_shared_from_this<SerialJobs> {
 public:
  // The pool must live while jobs are posted; this object may outlive it.
  explicit SerialJobs(boost::asio::thread_pool& pool) : pool_(&pool) {}

  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      if (running_) return;
      running_ = true;
    }
    boost::asio::post(*pool_, [self = shared_from_this()] { self->drain(); });
  }

 private:
  // Runs the queued jobs until none is left; a job posted meanwhile joins this run.
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
          running_ = false;
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  boost::asio::thread_pool* pool_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
};

}  // namespace wendro::daemon
