/*
 * Provides what the scheduled-send loop and the requests share: the lock that keeps them from
 * changing the same row at once, the wake signal, the current time, access to the database and the
 * lookup of sessions. The functions work on a ScheduledSendServices, of which
 * make_scheduled_send_services sets only the lock, so the clock has to be set before send_now is
 * called.
 */
#include "daemon/scheduler/scheduled_send/services.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/session/session.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/session/session_manager.hpp"

namespace wendro::daemon::scheduler {

// These explicit instantiations generate the code of run_store_call for five result types in this
// translation unit.
template boost::asio::awaitable<Result<bool>> run_store_call(const ScheduledSendServices&,
                                                                    std::move_only_function<Result<bool>()>);
template boost::asio::awaitable<Result<void>> run_store_call(const ScheduledSendServices&,
                                                             std::move_only_function<Result<void>()>);
template boost::asio::awaitable<Result<ScheduledSend>> run_store_call(const ScheduledSendServices&,
                                                                      std::move_only_function<Result<ScheduledSend>()>);
template boost::asio::awaitable<Result<std::vector<ScheduledSend>>> run_store_call(
    const ScheduledSendServices&, std::move_only_function<Result<std::vector<ScheduledSend>>()>);
template boost::asio::awaitable<Result<std::optional<db::AgentInfoRow>>> run_store_call(
    const ScheduledSendServices&, std::move_only_function<Result<std::optional<db::AgentInfoRow>>()>);

// One token in a channel of capacity one: held by update, send-now and cancel from the load to
// the store, and by the loop for a whole pass.
class ScheduledSendLock {
 public:
  explicit ScheduledSendLock(const boost::asio::any_io_executor& executor);
  boost::asio::awaitable<void> lock();
  void unlock();

 private:
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> tokens_;
};

// The lock starts free: the token put in here is what the first lock() takes, and without it that
// call would wait forever.
ScheduledSendLock::ScheduledSendLock(const boost::asio::any_io_executor& executor) : tokens_(executor, 1) {
  tokens_.try_send(boost::system::error_code{});
}

// Suspends the coroutine, not the thread, until the token is there.
boost::asio::awaitable<void> ScheduledSendLock::lock() { co_await tokens_.async_receive(boost::asio::use_awaitable); }

// Only the holder may call this: a token put back while another coroutine holds the lock would let
// a second one in.
void ScheduledSendLock::unlock() { tokens_.try_send(boost::system::error_code{}); }

// The guard is made only once the token is taken, so a wait that ends in an exception gives
// nothing back.
boost::asio::awaitable<ScheduledSendLockGuard> ScheduledSendLockGuard::acquire(const std::shared_ptr<ScheduledSendLock>& lock) {
  co_await lock->lock();
  co_return ScheduledSendLockGuard(lock);
}

ScheduledSendLockGuard::~ScheduledSendLockGuard() {
  if (lock_) lock_->unlock();
}

std::shared_ptr<ScheduledSendServices> make_scheduled_send_services(const boost::asio::any_io_executor& executor) {
  auto s = std::make_shared<ScheduledSendServices>();
  s->scheduled_send_lock = std::make_shared<ScheduledSendLock>(executor);
  return s;
}

// The result of the push is dropped, so callers go on the same way whether or not it was taken in.
void raise_wake(const ScheduledSendServices& services) { (void)services.scheduled_send_wakeup.wake()->try_push(0); }

Timestamp send_now(const ScheduledSendServices& services) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(services.clock->now_system().time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000, rest = ns % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 need a step down to keep the nanoseconds
  // from going negative: -1.5 s first gives -1 and -500000000, then -2 and 500000000.
  if (rest < 0) {
    --secs;
    rest += 1'000'000'000;
  }
  return Timestamp(secs, static_cast<std::uint32_t>(rest));
}

Result<db::Database*> scheduled_send_storage(const ScheduledSendServices& services) {
  if (!services.db) return fail("scheduled send storage is unavailable");
  // The pointer is borrowed: the services keep the ownership and must outlive its use.
  return services.db.get();
}

std::optional<SessionInfo> find_session_info(const ScheduledSendServices& services, const Uuid& session_id) {
  // The lookup function, when set, answers alone, and neither the session manager nor the cluster
  // is asked.
  if (services.find_session) return services.find_session(session_id);
  if (!services.sessions) return std::nullopt;
  if (auto handle = services.sessions->find_session(session_id)) {
    return handle->with_state([](const session::SessionState& s) -> std::optional<SessionInfo> {
      // An exited session counts as gone although its handle is still found, and the cluster is
      // not asked about it. Exit triggers rely on this.
      if (s.exited_at) return std::nullopt;
      return s.info;
    });
  }
  if (auto cluster = services.sessions->cluster(); cluster && cluster->session_record(session_id)) {
    // Only the id is filled in: the cluster record shows that the session exists, and the other
    // fields keep their defaults.
    SessionInfo info;
    info.id = session_id;
    return info;
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::scheduler
