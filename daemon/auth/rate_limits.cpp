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

PreAuthSourceKey pre_auth_source_key(const std::optional<boost::asio::ip::address>& peer) {
  using Kind = PreAuthSourceKey::Kind;
  if (!peer) return {};
  auto v4_key = [](const boost::asio::ip::address_v4& a) -> PreAuthSourceKey {
    if (a.is_loopback()) return {.kind = Kind::loopback};
    return {.kind = Kind::ipv4, .high = a.to_uint()};
  };
  if (peer->is_v4()) return v4_key(peer->to_v4());
  auto v6 = peer->to_v6();
  if (v6.is_v4_mapped()) return v4_key(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  if (v6.is_loopback()) return {.kind = Kind::loopback};
  auto b = v6.to_bytes();
  std::uint64_t high = 0, low = 0;
  for (int i = 0; i < 8; ++i) high = (high << 8) | b[i];
  for (int i = 8; i < 16; ++i) low = (low << 8) | b[i];
  // Tailscale's fd7a:115c:a1e0::/48 gives each node its own address inside one /64.
  bool tailscale = b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 && b[5] == 0xe0;
  return {.kind = Kind::ipv6, .high = high, .low = tailscale ? low : 0};
}

std::string_view refusal_text(PreAuthRefusal r) { return r == PreAuthRefusal::node_wide ? "node-wide" : "per-source"; }

PreAuthPermit::~PreAuthPermit() {
  if (limiter_) limiter_->release(key_);
}

PreAuthPermit& PreAuthPermit::operator=(PreAuthPermit&& o) noexcept {
  if (this != &o) {
    if (limiter_) limiter_->release(key_);
    limiter_ = std::move(o.limiter_);
    key_ = o.key_;
  }
  return *this;
}

std::shared_ptr<PreAuthLimiter> PreAuthLimiter::create(std::size_t max_total, std::size_t max_per_source,
                                                       std::size_t max_loopback) {
  return std::shared_ptr<PreAuthLimiter>(new PreAuthLimiter(max_total, max_per_source, max_loopback));
}

std::expected<PreAuthPermit, PreAuthRefusal> PreAuthLimiter::try_admit(
    const std::optional<boost::asio::ip::address>& peer) {
  auto key = pre_auth_source_key(peer);
  using Kind = PreAuthSourceKey::Kind;
  std::size_t cap = key.kind == Kind::loopback || key.kind == Kind::no_address ? max_loopback_ : max_per_source_;
  std::lock_guard lock(mutex_);
  if (total_ >= max_total_) return std::unexpected(PreAuthRefusal::node_wide);
  auto& count = counts_[key];
  if (count >= cap) {
    if (count == 0) counts_.erase(key);
    return std::unexpected(PreAuthRefusal::per_source);
  }
  ++count;
  ++total_;
  return PreAuthPermit(shared_from_this(), key);
}

std::size_t PreAuthLimiter::open_permits() const {
  std::lock_guard lock(mutex_);
  return total_;
}

void PreAuthLimiter::release(const PreAuthSourceKey& key) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  if (it == counts_.end()) return;
  --total_;
  if (--it->second == 0) counts_.erase(it);
}

}  // namespace wendro::daemon
