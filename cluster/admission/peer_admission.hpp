#pragma once
// What the peer port spends on strangers before their hello is accepted: pending handshakes
// are capped in total and per source, failed handshakes are counted per source and a source
// that fails too often is blocked for a while, and refusals are logged at most once a minute
// at WARN. Pure bookkeeping behind one mutex; the caller passes the monotonic time in.
//
// Sources that are known peers of this node (a live or closed link, a running dial loop) are
// exempt from blocking and their failures are not counted, but they are not exempt from
// pending limits: the exemption is decided by IP alone, before anyone proved anything, so a
// known source gets a small cap of its own rather than none, for each known node behind it.
// Nodes that share a host share its IP; one cap for all of them refused some of their dials
// whenever they dialled at once (a cluster starting), and each refused dial backed off.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "util/error.hpp"
#include "util/net/socket_fwd.hpp"

namespace wendro::cluster {

// What admission counts by: the source IP (port dropped, IPv4-mapped IPv6 folded to IPv4), or
// the endpoint id of a tunnel connection.
struct TunnelSource {
  std::string endpoint_id;
  auto operator<=>(const TunnelSource&) const = default;
};
using SourceKey = std::variant<boost::asio::ip::address, TunnelSource>;

SourceKey source_key_for(const net::TcpEndpoint& remote);
// "192.0.2.7:51234", "[2001:db8::1]:51234" (an IPv4-mapped address as its IPv4 address).
std::string peer_source_label(const net::TcpEndpoint& remote);
// True when `address` ("host:port" or a bare IP, brackets allowed) names the key's IP, or for
// a tunnel key is exactly "tunnel:" and its endpoint id. Host names never match.
bool source_matches_address(const SourceKey& key, std::string_view address);

inline constexpr std::size_t kMaxPendingHandshakes = 64;
inline constexpr std::size_t kMaxPendingPerSource = 8;
inline constexpr std::size_t kMaxPendingPerKnownSource = 4;
inline constexpr std::size_t kMaxFailureRows = 4096;
inline constexpr std::chrono::seconds kFailureWindow{60};
inline constexpr std::uint32_t kFailuresToBlock = 10;
inline constexpr std::chrono::seconds kBlockFor{300};
inline constexpr std::chrono::seconds kRefusalLogWindow{60};

enum class AdmissionRefusal { SourceBlocked, TooManyFromSource, TooManyPending };
std::string_view refusal_text(AdmissionRefusal refusal);

struct FailureOutcome {
  enum class Kind { KnownPeer, LimiterFull, Counted } kind = Kind::Counted;
  std::uint32_t failures = 0;
  bool newly_blocked = false;
};

class PeerAdmission;

// A held pending-handshake slot; released once, when it goes.
class AdmissionPermit {
 public:
  AdmissionPermit(AdmissionPermit&& other) noexcept { *this = std::move(other); }
  AdmissionPermit& operator=(AdmissionPermit&& other) noexcept;
  ~AdmissionPermit() { release(); }
  void release();

 private:
  friend class PeerAdmission;
  AdmissionPermit(std::shared_ptr<PeerAdmission> owner, SourceKey key, bool known)
      : owner_(std::move(owner)), key_(std::move(key)), known_(known) {}
  std::shared_ptr<PeerAdmission> owner_;
  SourceKey key_;
  bool known_ = false;
};

class PeerAdmission : public std::enable_shared_from_this<PeerAdmission> {
 public:
  using Time = std::chrono::steady_clock::time_point;

  static std::shared_ptr<PeerAdmission> create() { return std::shared_ptr<PeerAdmission>(new PeerAdmission()); }

  // `known_nodes`: how many known peers sit behind the source (0: a stranger).
  std::variant<AdmissionPermit, AdmissionRefusal> admit_peer_source(const SourceKey& key, std::size_t known_nodes, Time now);
  FailureOutcome record_handshake_failure(const SourceKey& key, bool known_peer, Time now);
  // Clears a source's failure row after an accepted hello.
  void forget_handshake_failures(const SourceKey& key);
  // Whether this refusal is the minute's WARN, and then how many went to DEBUG before it.
  std::optional<std::uint64_t> refusal_log_window(Time now);

  // The failure error of a handshake that failed after admission, with the outcome counted
  // (and a WARN when the source became blocked by it).
  Error block_failing_source(const SourceKey& key, const std::string& label, bool known_peer, std::string_view reason);
  void log_peer_refusal(const std::string& label, AdmissionRefusal refusal);
  // Whether a failed inbound handshake is the minute's WARN, and then how many went to DEBUG
  // before it: a flood of bad connections must not flood the log.
  std::optional<std::uint64_t> failure_log_window(Time now);

  std::size_t pending_total() const;
  std::size_t failure_rows() const;
  bool blocked(const SourceKey& key, Time now) const;

 private:
  friend class AdmissionPermit;
  PeerAdmission() = default;
  struct FailureEntry {
    Time window_start;
    std::optional<Time> blocked_until;
    std::uint32_t failures = 0;
  };
  void release_admission_permit(const SourceKey& key, bool known);
  bool is_blocked(const FailureEntry& e, Time now) const { return e.blocked_until && *e.blocked_until > now; }

  mutable std::mutex mutex_;
  std::map<SourceKey, FailureEntry> failures_;
  std::map<SourceKey, std::size_t> pending_;
  std::map<SourceKey, std::size_t> known_pending_;
  std::size_t pending_total_ = 0;
  std::optional<Time> refusal_window_;
  std::uint64_t folded_ = 0;
  std::optional<Time> failure_window_;
  std::uint64_t failures_folded_ = 0;
};

// The accept loop's two steps under the names it knows them by.
inline std::variant<AdmissionPermit, AdmissionRefusal> admit_inbound_peer(PeerAdmission& admission,
                                                                        const SourceKey& source, std::size_t known_nodes,
                                                                        PeerAdmission::Time now) {
  return admission.admit_peer_source(source, known_nodes, now);
}
inline void log_inbound_refusal(PeerAdmission& admission, const std::string& peer, AdmissionRefusal refusal) {
  admission.log_peer_refusal(peer, refusal);
}

}  // namespace wendro::cluster
