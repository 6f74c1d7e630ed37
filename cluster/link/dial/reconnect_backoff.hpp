#pragma once
// The back-off of one reconnect loop as a pure rule: what the loop waits and logs after a failed
// dial, after a membership refusal and after the loss of a link. The loop (cluster/link/dial/reconnect.cpp) owns
// the timers; this owns the numbers, so that a table can check them without a network.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace wendro::cluster {

inline constexpr std::chrono::seconds kReconnectInitialDelay{10};
inline constexpr std::chrono::seconds kReconnectMaxDelay{300};
inline constexpr std::chrono::seconds kReconnectLongCap{1800};
inline constexpr std::chrono::seconds kReconnectTunnelLongCap{300};
inline constexpr std::chrono::seconds kLongLivedLink{120};
inline constexpr std::chrono::seconds kLinkedPoll{10};
inline constexpr std::chrono::seconds kLinkWatchPoll{5};
inline constexpr std::uint32_t kRefusalsBeforeSelfHealing = 3;
inline constexpr std::uint32_t kQuietAfterFailures = 4;

// "tunnel:" and at least nothing after it: an address dialled through the tunnel endpoint.
bool is_tunnel_address(std::string_view address);

// How a failed dial is logged by a loop that is not a `reconnect` one.
enum class DialLogLevel { Warn, PresumedOffline, Debug };

class ReconnectBackoff {
 public:
  using Duration = std::chrono::steady_clock::duration;
  explicit ReconnectBackoff(bool tunnel) : long_cap_(tunnel ? kReconnectTunnelLongCap : kReconnectLongCap) {}

  // The wait before the next dial (the loop's current delay).
  Duration delay() const { return delay_; }
  std::uint32_t failures() const { return failures_; }

  struct AfterFailure {
    DialLogLevel level = DialLogLevel::Warn;
    Duration wait{};  // what a non-reconnect loop sleeps now (the delay before it doubled)
  };
  // An ordinary failed dial: counts it, then doubles the delay under the cap for this count
  // (300 s for the first three failures, then the long cap).
  AfterFailure failed();
  // A "not a cluster member" refusal: doubles under 300 s and counts no failure; returns the
  // wait of a non-reconnect loop.
  Duration refused_membership();
  // A successful dial resets the failure count; the delay is decided by the link's life.
  void connected() { failures_ = 0; }
  // The link ended after living `lived`: short-lived links double the delay (10 s to 300 s),
  // long-lived ones reset it to 10 s.
  void link_lost(Duration lived);

 private:
  Duration delay_ = kReconnectInitialDelay;
  Duration long_cap_;
  std::uint32_t failures_ = 0;
};

}  // namespace wendro::cluster
