/*
 * Builds the shared service value and implements the run locks that let one run per connector
 * target proceed at a time. A waiter queues its own wake-up, suspends, and tries again once woken;
 * the release frees the slot without assigning it to anyone.
 */
#include "daemon/time_tracking/service.hpp"

#include <chrono>

#include "util/clock.hpp"

namespace wendro::daemon::time_tracking {

namespace asio = boost::asio;

// A moved-from Held has a null owner, so the lock is released once, by the last holder.
ConnectorRunLocks::Held::~Held() {
  if (owner_) owner_->release(target_);
}

asio::awaitable<ConnectorRunLocks::Held> ConnectorRunLocks::lock(std::string target) {
  for (;;) {
    std::shared_ptr<async::SingleWake> wake;
    {
      std::lock_guard guard(mutex_);
      Slot& slot = slots_[target];
      if (!slot.held) {
        slot.held = true;
        co_return Held(shared_from_this(), std::move(target));
      }
      // Queued under the same mutex as the `held` test, so a release after that test finds this
      // waiter.
      wake = std::make_shared<async::SingleWake>();
      slot.waiting.push_back(wake);
    }
    // Woken by the release; the deadline only bounds a wake-up that was missed.
    Clock& clock = Clock::real();
    (void)co_await wake->wait_until(clock, clock.now_steady() + std::chrono::seconds(1));
    std::lock_guard guard(mutex_);
    // Taken out whether woken or timed out; a stale front entry would swallow the next release's
    // notification.
    std::erase(slots_[target].waiting, wake);
  }
}

void ConnectorRunLocks::release(const std::string& target) {
  std::shared_ptr<async::SingleWake> next;
  {
    std::lock_guard guard(mutex_);
    Slot& slot = slots_[target];
    slot.held = false;
    if (!slot.waiting.empty()) next = slot.waiting.front();
  }
  if (next) next->notify();
}

std::shared_ptr<TimeServices> new_time_sync(db::DatabaseHandle db, std::shared_ptr<plugins::PluginRegistry> registry,
                                            std::function<void(const ServerMessage&)> publish) {
  auto services = std::make_shared<TimeServices>();
  services->db = std::move(db);
  services->registry = std::move(registry);
  services->publish = std::move(publish);
  return services;
}

const log::Log& time_sync_log() {
  static const log::Log log("wendro_daemon::time_sync");
  return log;
}

void wake_time_sync(const TimeServices& services) {
  if (services.time_changed) services.time_changed->notify();
}

}  // namespace wendro::daemon::time_tracking
