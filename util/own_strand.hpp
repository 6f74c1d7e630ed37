#pragma once
// Runs an awaitable on a strand of its own and hands its result back to the caller:
// `co_await on_own_strand(a() || b())`.
//
// An Asio parallel group (the `||` of awaitable operators) keeps the cancellation slots of its
// operations without a lock, so its operations and the group must never complete on two threads
// at once; the caller's executor may be a loop served by many threads. The operations of a race
// started on the strand complete through it. The strand wraps the caller's executor.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro {

template <class T>
boost::asio::awaitable<T> on_own_strand(boost::asio::awaitable<T> task) {
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  co_return co_await boost::asio::co_spawn(strand, std::move(task), boost::asio::use_awaitable);
}

}  // namespace wendro
