/*
 * Wraps each task in a deferred co_spawn on the caller's executor and awaits them all as one
 * parallel group, whose condition ends the wait at the first exception; the finishing order is
 * dropped and the list of exceptions returned.
 */
#include "daemon/discovery/task_groups/source_group.hpp"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::daemon::discovery {
namespace asio = boost::asio;

asio::awaitable<std::vector<std::exception_ptr>> run_until_first_error(std::vector<asio::awaitable<void>> tasks) {
  if (tasks.empty()) co_return std::vector<std::exception_ptr>{};
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, std::move(tasks[0]), asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  // Deferred operations only hold the tasks: none runs until the group's async_wait starts them
  // together.
  for (auto& task : tasks) ops.push_back(asio::co_spawn(ex, std::move(task), asio::deferred));
  auto wait_for_one_error_arg = asio::experimental::wait_for_one_error();
  // race on one thread: the caller's executor is a strand (discover_nodes' on_own_strand).
  auto [order, errors] = co_await asio::experimental::make_parallel_group(std::move(ops))
                             .async_wait(std::move(wait_for_one_error_arg), asio::use_awaitable);
  co_return std::move(errors);
}

}  // namespace wendro::daemon::discovery
