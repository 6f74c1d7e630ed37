/*
 * Keeps the state that the delivery steps share and hands it out under one mutex: the time of the
 * last delivery into an agent, the agents' locks and the agents whose turns are confirmed. The
 * methods are const and the maps mutable, because callers work through a const object. The mutex
 * covers only short map accesses; waiting for an agent happens on that agent's own lock.
 */
#include "daemon/reports/delivery/service.hpp"

namespace wendro::daemon::reports {

namespace asio = boost::asio;

ReportDelivery::ReportDelivery(std::shared_ptr<ReportStore> store, std::optional<DeliveryAgents> agents,
                               DeliveryRoutes routes, asio::any_io_executor executor, Clock& clock)
    : store_(std::move(store)),
      agents_(std::move(agents)),
      routes_(std::move(routes)),
      executor_(std::move(executor)),
      clock_(&clock) {}

Result<const DeliveryAgents*> ReportDelivery::agents() const {
  if (!agents_) return fail("agent storage is unavailable");
  return &*agents_;
}

Timestamp ReportDelivery::now() const {
  const auto since = clock_->now_system().time_since_epoch();
  // Floor, not truncation, keeps the unsigned nanoseconds from going negative: -0.5 s becomes -1 s
  // and 500000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return Timestamp(secs.count(), static_cast<std::uint32_t>(nanos.count()));
}

asio::awaitable<std::shared_ptr<void>> ReportDelivery::lock_agent(const Uuid& agent_id) const {
  // A lock supplied with the agents takes precedence; the local map serves only when none was
  // wired.
  if (agents_ && agents_->lock) co_return co_await agents_->lock(agent_id);
  std::shared_ptr<UpdateLock> lock;
  {
    // The scope ends before the `co_await` below, so the mutex is never held while the coroutine
    // is suspended.
    std::lock_guard guard(mutex_);
    // Entries are not removed, so everyone asking for the same agent gets the same lock object.
    auto& slot = locks_[agent_id];
    if (!slot) slot = std::make_shared<UpdateLock>();
    lock = slot;
  }
  // The guard keeps the lock object alive as long as it holds it.
  struct Hold {
    Hold(std::shared_ptr<UpdateLock> l, UpdateLock::Held h) : lock(std::move(l)), held(std::move(h)) {}
    // Declared before `held`: members are destroyed in reverse order, so the hold is released
    // while the lock object still exists.
    std::shared_ptr<UpdateLock> lock;
    UpdateLock::Held held;
  };
  UpdateLock::Held held = co_await lock->acquire();
  co_return std::make_shared<Hold>(lock, std::move(held));
}

std::optional<Clock::SteadyTime> ReportDelivery::last_report_delivery_at(const Uuid& agent_id) const {
  std::lock_guard guard(mutex_);
  auto found = last_delivery_.find(agent_id);
  if (found == last_delivery_.end()) return std::nullopt;
  return found->second;
}

void ReportDelivery::note_report_delivered(const Uuid& agent_id, Clock::SteadyTime at) const {
  std::lock_guard guard(mutex_);
  // Whole seconds are compared: with a 60 s gap an entry 59.9 s old stays and one 60 s old goes.
  // Entries later than `at` stay too.
  std::erase_if(last_delivery_, [&](const auto& entry) {
    return at > entry.second && std::chrono::floor<std::chrono::seconds>(at - entry.second) >= kReportTurnGap;
  });
  last_delivery_[agent_id] = at;
}

bool ReportDelivery::turns_confirmed(const Uuid& agent_id) const {
  std::lock_guard guard(mutex_);
  return confirmed_.contains(agent_id);
}

void ReportDelivery::set_turns_confirmed(const Uuid& agent_id, bool confirmed) const {
  std::lock_guard guard(mutex_);
  if (confirmed) confirmed_.insert(agent_id);
  else confirmed_.erase(agent_id);
}

}  // namespace wendro::daemon::reports
