#pragma once
// Starting a discovery's probe tasks all at once and collecting what they yield: in the order
// they were started, or in the order they finished. A task that threw yields nothing.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/discovery/records.hpp"
#include "util/own_strand.hpp"

namespace wendro::daemon::discovery {

template <class T>
struct TaskResults {
  std::vector<std::optional<T>> by_start;  // none for a task that threw
  std::vector<std::size_t> finish_order;    // indexes into by_start
};

namespace task_group_detail {

template <class T>
boost::asio::awaitable<TaskResults<T>> run_all(std::vector<boost::asio::awaitable<T>> tasks) {
  TaskResults<T> results;
  if (tasks.empty()) co_return results;
  auto ex = co_await boost::asio::this_coro::executor;
  using Op = decltype(boost::asio::co_spawn(ex, std::move(tasks[0]), boost::asio::deferred));
  std::vector<Op> ops;
  ops.reserve(tasks.size());
  for (auto& task : tasks) ops.push_back(boost::asio::co_spawn(ex, std::move(task), boost::asio::deferred));
  // race on one thread: awaited only through on_own_strand, by run_all below.
  auto [order, failures, values] = co_await boost::asio::experimental::make_parallel_group(std::move(ops))
                                       .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
  results.by_start.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    results.by_start.push_back(failures[i] ? std::nullopt : std::optional<T>(std::move(values[i])));
  results.finish_order.assign(order.begin(), order.end());
  co_return results;
}

}  // namespace task_group_detail

// Runs every task concurrently on a strand of its own (a parallel group must not complete on
// two threads at once) and waits for all of them.
template <class T>
boost::asio::awaitable<TaskResults<T>> run_all(std::vector<boost::asio::awaitable<T>> tasks) {
  co_return co_await on_own_strand(task_group_detail::run_all(std::move(tasks)));
}

// The groups the Tailscale, Docker, localhost and subnet scans run are compiled once, in
// task_group_*.cpp: each instance of a group is seconds of an optimised compile.
extern template boost::asio::awaitable<TaskResults<bool>> run_all(std::vector<boost::asio::awaitable<bool>> tasks);
extern template boost::asio::awaitable<TaskResults<IdentityProbe>> run_all(
    std::vector<boost::asio::awaitable<IdentityProbe>> tasks);
extern template boost::asio::awaitable<TaskResults<std::vector<DiscoveredNode>>> run_all(
    std::vector<boost::asio::awaitable<std::vector<DiscoveredNode>>> tasks);
extern template boost::asio::awaitable<TaskResults<DiscoveredNode>> run_all(
    std::vector<boost::asio::awaitable<DiscoveredNode>> tasks);
extern template boost::asio::awaitable<TaskResults<std::optional<DiscoveredNode>>> run_all(
    std::vector<boost::asio::awaitable<std::optional<DiscoveredNode>>> tasks);

}  // namespace wendro::daemon::discovery
