#include "util/platform/stall_tracker.hpp"

#include <boost/asio/post.hpp>

#include "util/clock.hpp"

namespace wendro::platform {

StallTracker::StallTracker(boost::asio::any_io_executor loop, std::chrono::milliseconds period,
                           std::chrono::milliseconds tolerance)
    : loop_(std::move(loop)), period_(period), tolerance_(tolerance), thread_([this] { run(); }) {}

StallTracker::~StallTracker() { stop(); }

void StallTracker::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::chrono::steady_clock::duration StallTracker::accrued() const {
  return std::chrono::nanoseconds(shared_->accrued_ns.load());
}

void StallTracker::run() {
  auto shared = shared_;
  std::unique_lock lock(shared->mutex);
  while (!shared->stopping) {
    // One probe at a time: a loop that does not answer keeps its probe's lateness growing,
    // and the late answer adds it all at once.
    shared->answered = false;
    const auto sent = Clock::real().now_steady();
    lock.unlock();
    boost::asio::post(loop_, [shared, sent, tolerance = tolerance_] {
      const auto late = Clock::real().now_steady() - sent;
      if (late > tolerance) {
        shared->accrued_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(late - tolerance).count();
      }
      {
        std::lock_guard answered(shared->mutex);
        shared->answered = true;
      }
      shared->changed.notify_all();
    });
    lock.lock();
    shared->changed.wait(lock, [&] { return shared->answered || shared->stopping; });
    shared->changed.wait_until(lock, sent + period_, [&] { return shared->stopping; });
  }
}

}  // namespace wendro::platform
