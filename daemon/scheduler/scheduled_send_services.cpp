#include "daemon/scheduler/scheduled_send_services.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/db/teams/scheduled_sends.hpp"
#include "daemon/session/session.hpp"
#include "daemon/server/async_queue.hpp"
#include "daemon/session/session_manager.hpp"
#include "protocol/rec/rec.hpp"

namespace wendro::daemon::scheduler {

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

ScheduledSendLock::ScheduledSendLock(const boost::asio::any_io_executor& executor) : tokens_(executor, 1) {
  tokens_.try_send(boost::system::error_code{});
}

boost::asio::awaitable<void> ScheduledSendLock::lock() { co_await tokens_.async_receive(boost::asio::use_awaitable); }

void ScheduledSendLock::unlock() { tokens_.try_send(boost::system::error_code{}); }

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

void raise_wake(const ScheduledSendServices& services) { (void)services.scheduled_send_wakeup.wake()->try_push(0); }

Timestamp send_now(const ScheduledSendServices& services) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(services.clock->now_system().time_since_epoch()).count();
  std::int64_t secs = ns / 1'000'000'000, rest = ns % 1'000'000'000;
  if (rest < 0) {
    --secs;
    rest += 1'000'000'000;
  }
  return Timestamp(secs, static_cast<std::uint32_t>(rest));
}

Result<db::Database*> scheduled_send_storage(const ScheduledSendServices& services) {
  if (!services.db) return fail("scheduled send storage is unavailable");
  return services.db.get();
}

std::optional<SessionInfo> find_session_info(const ScheduledSendServices& services, const Uuid& session_id) {
  if (services.find_session) return services.find_session(session_id);
  if (!services.sessions) return std::nullopt;
  if (auto handle = services.sessions->find_session(session_id)) {
    return handle->with_state([](const session::SessionState& s) -> std::optional<SessionInfo> {
      if (s.exited_at) return std::nullopt;
      return s.info;
    });
  }
  if (auto cluster = services.sessions->cluster(); cluster && cluster->session_record(session_id)) {
    SessionInfo info;
    info.id = session_id;
    return info;
  }
  return std::nullopt;
}

namespace {

Result<std::vector<ScheduledSend>> typed(Result<std::vector<json::Value>> rows) {
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<ScheduledSend> sends;
  sends.reserve(rows->size());
  for (const auto& row : *rows) {
    auto send = rec::read<ScheduledSend>(row);
    if (!send) return std::unexpected(std::move(send.error().context("invalid scheduled send JSON")));
    sends.push_back(std::move(*send));
  }
  return sends;
}

}  // namespace

Result<std::vector<ScheduledSend>> read_target_scheduled_sends(db::Database& db, const ScheduleTarget& target) {
  return typed(db::list_scheduled_sends_for_target(db, rec::to_value(target)));
}

Result<std::vector<ScheduledSend>> read_all_scheduled_sends(db::Database& db) { return typed(db::list_scheduled_sends(db)); }

Result<void> store_scheduled_send(db::Database& db, const ScheduledSend& send) {
  return db::save_scheduled_send(db, rec::to_value(send));
}

Result<ScheduledSend> load_scheduled_send_of_target(db::Database& db, const ScheduleTarget& target, const Uuid& id) {
  auto row = db::load_scheduled_send(db, id.to_string());
  if (!row) return std::unexpected(std::move(row.error()));
  auto missing = [&] { return failf("scheduled message {} not found; it may have been sent", id.to_string()); };
  if (!*row) return missing();
  auto send = rec::read<ScheduledSend>(**row);
  if (!send) return std::unexpected(std::move(send.error().context("invalid scheduled send JSON")));
  if (!(send->target == target)) return missing();
  return std::move(*send);
}

Result<std::optional<db::AgentInfoRow>> load_target_agent(db::Database& db, const Uuid& agent_id) {
  return db::load_agent(db, agent_id.to_string());
}

Result<void> mark_scheduled_send_not_sent(db::Database& db, ScheduledSend& send, ScheduledSendState state,
                                          const std::string& reason, Timestamp now) {
  static const Log log("wendro_daemon::server::scheduled_send");
  log.info("scheduled message not sent",
           {kv("id", send.id.to_string()), kv("state", rec::to_value(state).as_string()), kv("reason", reason)});
  send.state = state;
  send.error = reason;
  send.updated_at = now;
  return store_scheduled_send(db, send);
}

}  // namespace wendro::daemon::scheduler
