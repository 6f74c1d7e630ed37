#pragma once
// A git run ends with the request it serves: when the coroutine that awaits the run is
// cancelled (a forwarded request past its time-out), git is killed with its process group
// instead of running on to its own time limit. `run_git_blocking` is `run_blocking` for calls
// that run git: it wires the awaiting coroutine's cancellation to a flag that every git run of
// the call watches.

#include <atomic>
#include <memory>
#include <type_traits>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>

#include "util/run_blocking.hpp"

namespace wendro::daemon::git {

// The flag the git runs on this thread watch; none outside a run_git_blocking call.
const std::atomic<bool>* current_git_stop();

// Sets the flag for this thread while it lives.
class GitStopScope {
 public:
  explicit GitStopScope(const std::atomic<bool>* stop);
  ~GitStopScope();
  GitStopScope(const GitStopScope&) = delete;
  GitStopScope& operator=(const GitStopScope&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> run_git_blocking(boost::asio::thread_pool& pool, F call) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto state = co_await boost::asio::this_coro::cancellation_state;
  auto slot = state.slot();
  if (state.cancelled() != boost::asio::cancellation_type::none) stop->store(true);
  if (slot.is_connected()) slot.assign([stop](boost::asio::cancellation_type) { stop->store(true); });
  auto scoped = [&] {
    GitStopScope scope(stop.get());
    return call();
  };
  R result = co_await run_blocking(pool, scoped);
  if (slot.is_connected()) slot.clear();
  co_return result;
}

}  // namespace wendro::daemon::git
