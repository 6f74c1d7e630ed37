#pragma once
// A program run ends with the request it serves. A blocking call handed to the pool through
// `run_blocking_until_dropped` ties the awaiting coroutine's cancellation (a forwarded request
// past its time-out, a client gone) to a stop flag; the programs the call runs through
// `run_until_stopped` with `current_run_stop()` are then killed with their process group
// instead of running on to their own time limits.

#include <atomic>
#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/run_blocking.hpp"

namespace wendro::platform {

// The flag the program runs on this thread watch; none outside a run_blocking_until_dropped call.
const std::atomic<bool>* current_run_stop();

// Sets the flag for this thread while it lives.
class RunStopScope {
 public:
  explicit RunStopScope(const std::atomic<bool>* stop);
  ~RunStopScope();
  RunStopScope(const RunStopScope&) = delete;
  RunStopScope& operator=(const RunStopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> run_blocking_until_dropped(boost::asio::thread_pool& pool, F call) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto state = co_await boost::asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (state.cancelled() != boost::asio::cancellation_type::none) stop->store(true);
  if (slot.is_connected()) slot.assign([stop](boost::asio::cancellation_type) { stop->store(true); });
  auto scoped = [&] {
    RunStopScope scope(stop.get());
    return call();
  };
  R result = co_await run_blocking(pool, scoped);
  if (slot.is_connected()) slot.clear();
  co_return result;
}

}  // namespace wendro::platform
