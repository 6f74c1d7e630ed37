/*
 * Counts failed sign-ins per source key and refuses a source for a while once it has too many. The
 * free functions turn an AuthSource into a key and pass the steady clock's time to
 * AuthRateLimiter, which itself reads no clock. Each limiter method takes the mutex for its own
 * call only, so a check and the record that follows it are two separate steps. Check and record
 * must be given the same source, as the key alone links them.
 */
#include "daemon/auth/rate_limits.hpp"

#include <fmt/format.h>

#include "daemon/core/logging.hpp"
#include "daemon/core/warn_throttle.hpp"
#include "protocol/session/credential.hpp"
#include "util/clock.hpp"
#include "util/net/address_text.hpp"

namespace wendro::daemon {

std::optional<std::chrono::seconds> AuthRateLimiter::lockout_left(const std::string& address, SteadyTime now) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find(address);
  if (it == records_.end() || !it->second.locked_until || *it->second.locked_until <= now) return std::nullopt;
  // Rounding up means a locked source is never told 0 s: 200 ms left is reported as 1 s.
  return std::chrono::ceil<std::chrono::seconds>(*it->second.locked_until - now);
}

void AuthRateLimiter::record_failure(const std::string& address, SteadyTime now) {
  std::lock_guard lock(mutex_);
  auto& r = records_[address];
  bool locked = r.locked_until && *r.locked_until > now;
  // A window starts at the first failure and does not slide. With a limit of 5 in 60 s, failures
  // at 0, 10, 20, 30 and 40 s lock at 40 s, while one at 60 s starts a new count. A running
  // lockout keeps its record, since a reset here would lift it.
  if (!locked && (r.failures == 0 || now - r.window_start >= window_)) {
    r = Record{.failures = 0, .window_start = now, .locked_until = std::nullopt};
  }
  ++r.failures;
  // Failures during a lockout are counted but do not extend it. If it ends inside the window, the
  // old count still stands and the next failure locks again.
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
    // By this age record_failure would start the record afresh anyway, so dropping it changes no
    // later decision.
    return now - r.window_start > 2 * window_;
  });
}

std::size_t AuthRateLimiter::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void evict_stale_auth_entries(AuthRateLimiter& limiter) {
  static const Log log("wendro_daemon::auth");
  if (auto n = limiter.evict_stale_entries(Clock::real().now_steady()))
    log.debug("evicted stale auth rate-limit entries", {kv("count", n)});
}

std::string auth_source_key(const AuthSource& source) {
  if (source.in_session)
    return source.claimed_session ? "in-session:" + source.claimed_session->to_string() : std::string("in-session");
  const auto address = net::unmapped(source.address);
  if (address.is_loopback()) return "loopback";
  return address.to_string();
}

std::optional<std::chrono::seconds> auth_rate_limit_check(const AuthRateLimiter& limiter, const AuthSource& source) {
  static const Log log("wendro_daemon::auth");
  static WarnThrottle blocked;
  auto left = limiter.lockout_left(auth_source_key(source), Clock::real().now_steady());
  if (left)
    blocked.warn(log, "auth blocked: IP rate-limited", kv("peer", net::unmapped(source.address).to_string()),
                 kv("retry_after_secs", left->count()));
  return left;
}

void record_auth_failure(AuthRateLimiter& limiter, const AuthSource& source) {
  limiter.record_failure(auth_source_key(source), Clock::real().now_steady());
}

void record_auth_success(AuthRateLimiter& limiter, const AuthSource& source) {
  limiter.record_success(auth_source_key(source));
}

AuthSource auth_source_for(const boost::asio::ip::address& address, bool in_session, std::string_view credential) {
  AuthSource source{address, in_session, std::nullopt};
  if (in_session) source.claimed_session = claimed_credential_session(credential);
  return source;
}

std::string lockout_message(std::chrono::seconds left) {
  return fmt::format("too many failed sign-ins from this address; try again in {} s", left.count());
}

}  // namespace wendro::daemon
