#pragma once
// How long this process's event loop has been starved, as a total that only grows. A thread of
// its own posts a probe to the loop every 100 ms and adds to the total any delay of the probe
// past 50 ms: the time the loop could not run its work. Breakers that disconnect a silent peer
// compare the growth of this total with the time they watched, so that our own stall is not
// taken for the peer's.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/any_io_executor.hpp>

namespace wendro::platform {

inline constexpr std::chrono::milliseconds kStallProbePeriod{100};
inline constexpr std::chrono::milliseconds kStallTolerance{50};

class StallTracker {
 public:
  explicit StallTracker(boost::asio::any_io_executor loop, std::chrono::milliseconds period = kStallProbePeriod,
                        std::chrono::milliseconds tolerance = kStallTolerance);
  ~StallTracker();
  StallTracker(const StallTracker&) = delete;
  StallTracker& operator=(const StallTracker&) = delete;

  // The accrued stall so far (never smaller than an earlier reading).
  std::chrono::steady_clock::duration accrued() const;
  void stop();

 private:
  struct Shared {
    std::atomic<std::int64_t> accrued_ns = 0;
    std::mutex mutex;
    std::condition_variable changed;
    bool answered = true;
    bool stopping = false;
  };
  void run();

  boost::asio::any_io_executor loop_;
  std::chrono::milliseconds period_;
  std::chrono::milliseconds tolerance_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::thread thread_;
};

}  // namespace wendro::platform
