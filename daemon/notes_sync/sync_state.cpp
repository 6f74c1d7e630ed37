#include "daemon/notes_sync/sync_state.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendro::notes_sync {
namespace asio = boost::asio;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}  // namespace

void SyncNotifier::notify() {
  std::lock_guard lock(mutex_);
  pending_ = true;
  // The timer is touched on its own strand only.
  if (!waiting_.expired())
    asio::post(executor_, [weak = waiting_] {
      if (auto timer = weak.lock()) timer->cancel();
    });
}

asio::awaitable<bool> SyncNotifier::wait_until(Clock& clock, Clock::SteadyTime deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<Timer>(executor, deadline, clock);
  {
    std::lock_guard lock(mutex_);
    if (pending_) {
      pending_ = false;
      co_return true;
    }
    waiting_ = timer;
    executor_ = executor;
  }
  // The wait's frame may also end unresumed (its loop destroyed): the notifier then forgets
  // the timer and the executor all the same.
  struct Registration {
    SyncNotifier* notifier;
    ~Registration() {
      std::lock_guard lock(notifier->mutex_);
      notifier->waiting_.reset();
      notifier->executor_ = {};
    }
  };
  {
    Registration registered{this};
    (void)co_await timer->async_wait(kTuple);
  }
  std::lock_guard lock(mutex_);
  if (!pending_) co_return false;
  pending_ = false;
  co_return true;
}

void LastSyncTimes::record(std::string_view vault_id, std::int64_t unix_seconds) {
  std::lock_guard lock(mutex_);
  times_.insert_or_assign(std::string(vault_id), unix_seconds);
}

std::optional<std::int64_t> LastSyncTimes::get(std::string_view vault_id) const {
  std::lock_guard lock(mutex_);
  auto it = times_.find(vault_id);
  if (it == times_.end()) return std::nullopt;
  return it->second;
}

}  // namespace wendro::notes_sync
