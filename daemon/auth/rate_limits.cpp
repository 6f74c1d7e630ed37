#include "daemon/auth/rate_limits.hpp"

#include "daemon/core/logging.hpp"

namespace wendro::daemon {

bool AuthRateLimiter::is_locked_out(const std::string& address, SteadyTime now) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(address);
  return it != records_.end() && it->second.locked_until && *it->second.locked_until > now;
}

void AuthRateLimiter::record_failure(const std::string& address, SteadyTime now) {
  std::lock_guard lock(mutex_);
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

namespace {
// One record per address; an IPv4-mapped IPv6 address is its IPv4 address.
std::string limiter_key(const boost::asio::ip::address& peer) {
  if (peer.is_v6() && peer.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6()).to_string();
  return peer.to_string();
}
}  // namespace

bool auth_rate_limit_check(const AuthRateLimiter& limiter, const boost::asio::ip::address& peer) {
  static const Log log("wendro_daemon::auth");
  if (!limiter.is_locked_out(limiter_key(peer), std::chrono::steady_clock::now())) return false;
  log.warn("auth blocked: IP rate-limited", {kv("peer", limiter_key(peer))});
  return true;
}

void record_auth_failure(AuthRateLimiter& limiter, const boost::asio::ip::address& peer) {
  limiter.record_failure(limiter_key(peer), std::chrono::steady_clock::now());
}

void record_auth_success(AuthRateLimiter& limiter, const boost::asio::ip::address& peer) {
  limiter.record_success(limiter_key(peer));
}

}  // namespace wendro::daemon
