#pragma once
// How many connections that have not authenticated yet may be open: node-wide, per source
// address (an IPv4 address, an IPv6 /64), and from loopback. A connection holds a permit from
// its upgrade until its handshake ends.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace wendro::daemon {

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
