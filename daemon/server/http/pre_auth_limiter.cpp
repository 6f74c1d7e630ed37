/*
 * Bounds connections by counting permits per source and in total under one mutex. A peer's address
 * is reduced to a bucket key, admission checks both limits, and the move-only permit handed out
 * gives its count back when destroyed or overwritten. Each permit shares ownership of the limiter,
 * which therefore outlives them.
 */
#include "daemon/server/http/pre_auth_limiter.hpp"
#include "util/net/address_text.hpp"

namespace wendro::daemon {

PreAuthSourceKey pre_auth_source_key(const std::optional<boost::asio::ip::address>& peer) {
  using Kind = PreAuthSourceKey::Kind;
  // Peers without an address all share the one no_address bucket.
  if (!peer) return {};
  auto v4_key = [](const boost::asio::ip::address_v4& a) -> PreAuthSourceKey {
    if (a.is_loopback()) return {.kind = Kind::loopback};
    return {.kind = Kind::ipv4, .high = a.to_uint()};
  };
  const auto address = net::unmapped(*peer);
  if (address.is_v4()) return v4_key(address.to_v4());
  auto v6 = address.to_v6();
  if (v6.is_loopback()) return {.kind = Kind::loopback};
  auto b = v6.to_bytes();
  std::uint64_t high = 0, low = 0;
  // For 2001:db8:0:1::5 this gives high 0x20010db800000001; low is then dropped, so every host in
  // that /64 shares one count.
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
    // The slot held so far is released first, since taking over the other permit would lose it.
    // The source is left with a null limiter and releases nothing.
    if (limiter_) limiter_->release(key_);
    limiter_ = std::move(o.limiter_);
    key_ = o.key_;
  }
  return *this;
}

std::shared_ptr<PreAuthLimiter> PreAuthLimiter::create(std::size_t max_total, std::size_t max_per_source,
                                                       std::size_t max_loopback) {
  // The constructor is private, which rules out make_shared; try_admit needs shared ownership for
  // shared_from_this.
  return std::shared_ptr<PreAuthLimiter>(new PreAuthLimiter(max_total, max_per_source, max_loopback));
}

std::expected<PreAuthPermit, PreAuthRefusal> PreAuthLimiter::try_admit(
    const std::optional<boost::asio::ip::address>& peer) {
  auto key = pre_auth_source_key(peer);
  using Kind = PreAuthSourceKey::Kind;
  std::size_t cap = key.kind == Kind::loopback || key.kind == Kind::no_address ? max_loopback_ : max_per_source_;
  std::lock_guard lock(mutex_);
  // Checked before the map is touched, so a node-wide refusal leaves no entry behind.
  if (total_ >= max_total_) return std::unexpected(PreAuthRefusal::node_wide);
  auto& count = counts_[key];
  if (count >= cap) {
    // With a cap of 0 the lookup above has just inserted an empty entry, which would otherwise
    // stay for every refused source.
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
  // Entries vanish at zero, so the map holds only sources with open permits.
  if (--it->second == 0) counts_.erase(it);
}

}  // namespace wendro::daemon
