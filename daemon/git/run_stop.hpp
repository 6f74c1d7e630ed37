#pragma once
// A git run ends with the request it serves: when the coroutine that awaits the run is
// cancelled (a forwarded request past its time-out), git is killed with its process group
// instead of running on to its own time limit. `run_git_blocking` is `run_blocking` for calls
// that run git: it wires the awaiting coroutine's cancellation to a flag that every git run of
// the call watches.

#include <atomic>
#include <type_traits>
#include <utility>

#include "util/platform/process/run_until_dropped.hpp"

namespace wendro::daemon::git {

// The flag the git runs on this thread watch; none outside a run_git_blocking call.
inline const std::atomic<bool>* current_git_stop() { return platform::current_run_stop(); }

template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> run_git_blocking(boost::asio::thread_pool& pool, F call) {
  return platform::run_blocking_until_dropped(pool, std::move(call));
}

}  // namespace wendro::daemon::git
