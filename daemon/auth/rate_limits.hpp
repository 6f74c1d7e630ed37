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

#include "daemon/server/http/pre_auth_limiter.hpp"
#include "util/uuid.hpp"

namespace wendro::daemon {

using SteadyTime = std::chrono::steady_clock::time_point;

class AuthRateLimiter {
 public:
  // `max_failures` failures within `window` lock the address out for `lockout`.
  AuthRateLimiter(std::uint32_t max_failures, std::chrono::seconds window, std::chrono::seconds lockout)
      : max_failures_(max_failures), window_(window), lockout_(lockout) {}

  // No address is exempt: cluster peers authenticate on the peer port with their keys, and an
  // address alone (shared hosts, NAT) proves nothing on the client port.
  bool is_locked_out(const std::string& address, SteadyTime now) const { return lockout_left(address, now).has_value(); }
  // How long the address stays locked out (rounded up to whole seconds); none when it is not.
  std::optional<std::chrono::seconds> lockout_left(const std::string& address, SteadyTime now) const;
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

// Where sign-in failures are counted. Every loopback address is one source, so that an account
// on this machine cannot multiply its guesses over 127.0.0.0/8; on the in-session listener
// (reached only from this node's own sessions) each session the presented credential claims is
// a source of its own, and what claims none shares one more, so that failures on the client
// port or in one session never lock another session out. An IPv4-mapped address is its IPv4
// address. A lockout refuses wrong credentials only: a correct one always signs in.
struct AuthSource {
  boost::asio::ip::address address;
  bool in_session = false;
  std::optional<Uuid> claimed_session;  // in-session only: the session the credential names
};
std::string auth_source_key(const AuthSource& source);

// The limiter's view by source. The check answers how long the source stays locked out (none:
// it may sign in) and logs WARN "auth blocked: IP rate-limited" (held back under a flood).
std::optional<std::chrono::seconds> auth_rate_limit_check(const AuthRateLimiter& limiter, const AuthSource& source);
void record_auth_failure(AuthRateLimiter& limiter, const AuthSource& source);
// Clears the source's failure record.
void record_auth_success(AuthRateLimiter& limiter, const AuthSource& source);

// The source of a sign-in that presents `credential` (in-session: its claimed session).
AuthSource auth_source_for(const boost::asio::ip::address& address, bool in_session, std::string_view credential);

// What a locked-out client is told: why, and for how long.
std::string lockout_message(std::chrono::seconds left);

// Logs DEBUG "evicted stale auth rate-limit entries" when it removed any.
void evict_stale_auth_entries(AuthRateLimiter& limiter);

}  // namespace wendro::daemon
