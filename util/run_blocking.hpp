#pragma once
// Runs a blocking call (a database statement, a process start, a wait) on a thread pool and
// resumes the awaiting coroutine on its own executor, so event-loop threads never block.
//
// Each call site adds only a small coroutine: the hand-over to the pool and back is compiled
// once (`run_blocking.cpp`) over a call that writes its result into the caller's frame.

#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

namespace wendro {

namespace run_blocking_detail {

// A call that borrows its target: the awaiting frame that owns the target outlives the call.
struct BorrowedCall {
  void* target;
  void (*invoke)(void* target);
};

// Runs `call` on `pool`, then resumes the caller on its own executor. An exception the call
// throws is rethrown in the caller.
boost::asio::awaitable<void> run_on(boost::asio::thread_pool& pool, BorrowedCall call);

}  // namespace run_blocking_detail

// co_await run_blocking(pool, [&] { return load_sessions(db); });
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> run_blocking(boost::asio::thread_pool& pool, F call) {
  std::optional<R> result;
  auto produce = [&] { result.emplace(call()); };
  using Produce = decltype(produce);
  co_await run_blocking_detail::run_on(
      pool, {&produce, [](void* target) { (*static_cast<Produce*>(target))(); }});
  co_return std::move(*result);
}

}  // namespace wendro
