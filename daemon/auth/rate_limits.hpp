#pragma once
// The limit on failed logins: too many from one address lock it out for a while. The
// pre-authentication limiter (how many unauthenticated connections may be open) belongs to the
// server core, which admits the connections.

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "daemon/server/pre_auth_limiter.hpp"

namespace wendro::daemon {

using SteadyTime = std::chrono::steady_clock::time_point;

class AuthRateLimiter {
 public:
  // `max_failures` failures within `window` lock the address out for `lockout`.
  AuthRateLimiter(std::uint32_t max_failures, std::chrono::seconds window, std::chrono::seconds lockout)
      : max_failures_(max_failures), window_(window), lockout_(lockout) {}

  // No address is exempt: cluster peers authenticate on the peer port with their keys, and an
  // address alone (shared hosts, NAT) proves nothing on the client port.
  bool is_locked_out(const std::string& address, SteadyTime now) const;
  void record_failure(const std::string& address, SteadyTime now);
  void record_success(const std::string& address);
  // Removes records older than twice the window, except those still locked out; the count.
  std::size_t evict_stale_entries(SteadyTime now);
  std::size_t size() const;

 private:
  struct Record {
    std::uint32_t failures = 0;
    SteadyTime window_start;
    std::optional<SteadyTime> locked_until;
  };
  std::uint32_t max_failures_;
  std::chrono::seconds window_, lockout_;
  mutable std::mutex mutex_;
  std::map<std::string, Record> records_;
};

// The client port's view of the limiter, by peer address. The check logs WARN
// "auth blocked: IP rate-limited" when it blocks.
bool auth_rate_limit_check(const AuthRateLimiter& limiter, const boost::asio::ip::address& peer);
void record_auth_failure(AuthRateLimiter& limiter, const boost::asio::ip::address& peer);
// Clears the address's failure record.
void record_auth_success(AuthRateLimiter& limiter, const boost::asio::ip::address& peer);

// Logs DEBUG "evicted stale auth rate-limit entries" when it removed any.
void evict_stale_auth_entries(AuthRateLimiter& limiter);

}  // namespace wendro::daemon
