#pragma once
// The wedged-peer watchdog: a link whose connection stays open while nothing arrives over it
// is disconnected, so that its reconnect loop redials it and the new link exchanges state
// again. A peer is reaped at the next pass (about 5 s later) that finds it silent past its
// threshold, unless this host itself stalled for half of that time or more: then the silence
// may be our own starvation, and the watch starts again.
//
// `WedgeWatch` is the pure decision, one pass at a time; `reap_wedged_peers` is the task.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "util/clock.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

class PeerTransport;

inline constexpr std::chrono::seconds kWedgePeriod{5};
inline constexpr std::chrono::seconds kWedgeMinThreshold{30};
inline constexpr std::chrono::seconds kWedgeMaxThreshold{120};
inline constexpr std::chrono::seconds kWedgeConfirm{5};

// 20 round trips, clamped to [30 s, 120 s]; 30 s when none is measured (0) or the link is gone.
std::chrono::steady_clock::duration wedge_threshold(std::optional<std::uint64_t> rtt_us);

struct WatchedPeer {
  Uuid peer;
  std::optional<std::chrono::system_clock::time_point> last_inbound;
  std::optional<std::uint64_t> rtt_us;  // none: the link is gone
};

struct WedgeAction {
  enum class Kind { Hold, Reap } kind = Kind::Hold;
  Uuid peer;
  std::int64_t silent_secs = 0;
  std::int64_t host_stall_secs = 0;
};

class WedgeWatch {
 public:
  // One pass over the linked peers, in order; what to log and whom to disconnect.
  std::vector<WedgeAction> pass(std::chrono::steady_clock::time_point now, std::chrono::system_clock::time_point now_utc,
                                std::chrono::steady_clock::duration stall_now, const std::vector<WatchedPeer>& peers);
  bool watching(const Uuid& peer) const { return records_.contains(peer); }

 private:
  struct Record {
    std::chrono::steady_clock::time_point first_seen;
    std::chrono::steady_clock::duration stall_at_first{};
  };
  std::map<Uuid, Record> records_;
};

// Runs one pass every 5 s (the first 5 s after the start) until the transport stops.
boost::asio::awaitable<void> reap_wedged_peers(std::shared_ptr<PeerTransport> transport, Clock& clock);

}  // namespace wendro::cluster
