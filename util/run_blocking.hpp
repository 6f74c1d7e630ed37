#pragma once
// Runs a blocking call (a database statement, a process start, a wait) on a thread pool and
// resumes the awaiting coroutine on its own executor, so event-loop threads never block.

#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro {

// co_await run_blocking(pool, [&] { return load_sessions(db); });
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<R> run_blocking(boost::asio::thread_pool& pool, F call) {
  auto initiate = [&pool](auto handler, F fn) {
    auto home = boost::asio::get_associated_executor(handler);
    auto work = boost::asio::make_work_guard(home);
    boost::asio::post(pool, [handler = std::move(handler), fn = std::move(fn), work = std::move(work)]() mutable {
      R result = fn();
      auto ex = work.get_executor();
      boost::asio::post(ex, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
    });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
      initiate, boost::asio::use_awaitable, std::move(call));
}

}  // namespace wendro
