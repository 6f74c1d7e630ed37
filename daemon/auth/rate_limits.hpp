#pragma once
// The two limits on clients that have not authenticated: the failure limiter (too many failed
// logins from one address lock it out for a while) and the pre-authentication limiter (how many
// unauthenticated connections may be open, node-wide and per source).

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

// Which bucket an unauthenticated connection counts in.
struct PreAuthSourceKey {
  enum class Kind { ipv4, ipv6, loopback, no_address };
  Kind kind = Kind::no_address;
  std::uint64_t high = 0;  // ipv4: the address; ipv6: the /64 prefix
  std::uint64_t low = 0;   // ipv6: the low half, kept only for Tailscale addresses
  auto operator<=>(const PreAuthSourceKey&) const = default;
};
PreAuthSourceKey pre_auth_source_key(const std::optional<boost::asio::ip::address>& peer);

enum class PreAuthRefusal { node_wide, per_source };
std::string_view refusal_text(PreAuthRefusal r);  // "node-wide", "per-source"

class PreAuthLimiter;

// Gives its slot back exactly once, when dropped.
class PreAuthPermit {
 public:
  PreAuthPermit(PreAuthPermit&& o) noexcept : limiter_(std::move(o.limiter_)), key_(o.key_) {}
  PreAuthPermit& operator=(PreAuthPermit&& o) noexcept;
  PreAuthPermit(const PreAuthPermit&) = delete;
  ~PreAuthPermit();

 private:
  friend class PreAuthLimiter;
  PreAuthPermit(std::shared_ptr<PreAuthLimiter> l, PreAuthSourceKey k) : limiter_(std::move(l)), key_(k) {}
  std::shared_ptr<PreAuthLimiter> limiter_;
  PreAuthSourceKey key_;
};

class PreAuthLimiter : public std::enable_shared_from_this<PreAuthLimiter> {
 public:
  static std::shared_ptr<PreAuthLimiter> create(std::size_t max_total, std::size_t max_per_source,
                                                std::size_t max_loopback);
  std::expected<PreAuthPermit, PreAuthRefusal> try_admit(const std::optional<boost::asio::ip::address>& peer);
  std::size_t open_permits() const;

 private:
  friend class PreAuthPermit;
  PreAuthLimiter(std::size_t t, std::size_t s, std::size_t l) : max_total_(t), max_per_source_(s), max_loopback_(l) {}
  void release(const PreAuthSourceKey& key);
  const std::size_t max_total_, max_per_source_, max_loopback_;
  mutable std::mutex mutex_;
  std::map<PreAuthSourceKey, std::size_t> counts_;
  std::size_t total_ = 0;
};

}  // namespace wendro::daemon
