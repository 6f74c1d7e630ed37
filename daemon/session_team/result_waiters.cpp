/*
 * Passes a worker's outcome from the request that reports it to the coroutine that waits for it.
 * The waiting side registers a sink under the worker's id and then awaits it; the reporting side
 * takes the entry out and delivers into the sink. The map is guarded by a mutex, and outcomes are
 * delivered after that mutex is released.
 */
#include "daemon/session_team/result_waiters.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/within.hpp"

namespace wendro::daemon::session_team {

namespace asio = boost::asio;

struct ResultSink::Channel : asio::experimental::concurrent_channel<void(boost::system::error_code, WorkerOutcome)> {
  using basic_concurrent_channel::basic_concurrent_channel;
};

ResultSink::ResultSink(const asio::any_io_executor& executor, std::size_t capacity)
    : channel_(std::make_unique<Channel>(executor, capacity)) {}

// Defined here because the unique_ptr needs the complete Channel type to destroy it.
ResultSink::~ResultSink() = default;

// Does not wait for room: an outcome that finds the channel full is dropped, so the capacity has
// to cover all the deliveries.
void ResultSink::deliver(WorkerOutcome outcome) { channel_->try_send(boost::system::error_code{}, std::move(outcome)); }

std::optional<WorkerOutcome> ResultSink::try_next() {
  std::optional<WorkerOutcome> got;
  channel_->try_receive([&](boost::system::error_code, WorkerOutcome outcome) { got = std::move(outcome); });
  return got;
}

asio::awaitable<std::optional<WorkerOutcome>> ResultSink::await_worker_completion(std::chrono::steady_clock::duration limit) {
  if (auto ready = try_next()) co_return ready;
  // A zero or negative limit makes the call a plain poll.
  if (limit <= std::chrono::steady_clock::duration::zero()) co_return std::nullopt;
  auto async_receive_arg = channel_->async_receive(asio::as_tuple(asio::use_awaitable));
  auto received = co_await within(limit, std::move(async_receive_arg));
  if (!received) co_return std::nullopt;
  auto& [ec, outcome] = *received;
  if (ec) co_return std::nullopt;
  co_return std::move(outcome);
}

void WorkerResultWaiters::add(const Uuid& worker, std::shared_ptr<ResultSink> sink) {
  std::shared_ptr<ResultSink> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = waiters_[worker];
    replaced = std::exchange(slot, std::move(sink));
  }
  // The earlier waiter is told outside the lock, so its wait ends now and not at its time limit.
  if (replaced) replaced->deliver({worker, std::nullopt});
}

void WorkerResultWaiters::withdraw(const Uuid& worker) {
  if (auto gone = take(worker)) gone->deliver({worker, std::nullopt});
}

// Finding and erasing happen under one lock, so of two callers racing for a worker just one gets
// the sink.
std::shared_ptr<ResultSink> WorkerResultWaiters::take(const Uuid& worker) {
  std::lock_guard lock(mutex_);
  auto found = waiters_.find(worker);
  if (found == waiters_.end()) return nullptr;
  auto sink = std::move(found->second);
  waiters_.erase(found);
  return sink;
}

bool WorkerResultWaiters::waiting(const Uuid& worker) const {
  std::lock_guard lock(mutex_);
  return waiters_.contains(worker);
}

}  // namespace wendro::daemon::session_team
