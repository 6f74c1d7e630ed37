#include "util/run_blocking.hpp"

#include <exception>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::run_blocking_detail {

boost::asio::awaitable<void> run_on(boost::asio::thread_pool& pool, BorrowedCall call) {
  auto initiate = [&pool](auto handler, BorrowedCall call) {
    auto work = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    boost::asio::post(pool, [handler = std::move(handler), call, work = std::move(work)]() mutable {
      // Caught here and carried back: an exception leaving a pool thread ends the process.
      std::exception_ptr failure;
      try {
        call.invoke(call.target);
      } catch (...) {
        failure = std::current_exception();
      }
      auto home = work.get_executor();
      boost::asio::post(home, [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
    });
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::exception_ptr)>(
      initiate, boost::asio::use_awaitable, call);
}

}  // namespace wendro::run_blocking_detail
