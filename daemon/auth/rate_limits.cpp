#include "daemon/auth/rate_limits.hpp"

#include "daemon/core/logging.hpp"

namespace wendro::daemon {

void AuthRateLimiter::set_peer_whitelist(std::set<std::string> addresses) {
  std::lock_guard lock(mutex_);
  whitelist_ = std::move(addresses);
  for (const auto& a : whitelist_) records_.erase(a);
}

bool AuthRateLimiter::is_locked_out(const std::string& address, SteadyTime now) const {
  std::lock_guard lock(mutex_);
  if (whitelist_.contains(address)) return false;
  auto it = records_.find(address);
  return it != records_.end() && it->second.locked_until && *it->second.locked_until > now;
}

void AuthRateLimiter::record_failure(const std::string& address, SteadyTime now) {
  std::lock_guard lock(mutex_);
  if (whitelist_.contains(address)) return;
  auto& r = records_[address];
  bool locked = r.locked_until && *r.locked_until > now;
  if (!locked && (r.failures == 0 || now - r.window_start >= window_)) {
    r = Record{.failures = 0, .window_start = now, .locked_until = std::nullopt};
  }
  ++r.failures;
  if (!locked && r.failures >= max_failures_) r.locked_until = now + lockout_;
}

void AuthRateLimiter::record_success(const std::string& address) {
  std::lock_guard lock(mutex_);
  records_.erase(address);
}

std::size_t AuthRateLimiter::evict_stale_entries(SteadyTime now) {
  std::lock_guard lock(mutex_);
  return std::erase_if(records_, [&](const auto& entry) {
    const Record& r = entry.second;
    // Evicting a record whose lockout is still running would lift the lockout early.
    if (r.locked_until && *r.locked_until > now) return false;
    return now - r.window_start > 2 * window_;
  });
}

std::size_t AuthRateLimiter::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void evict_stale_auth_entries(AuthRateLimiter& limiter) {
  static const Log log("wendro_daemon::auth");
  if (auto n = limiter.evict_stale_entries(std::chrono::steady_clock::now()))
    log.debug("evicted stale auth rate-limit entries", {kv("count", n)});
}

}  // namespace wendro::daemon
