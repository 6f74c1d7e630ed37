#pragma once
// The cluster node's inbound queues: what its event loop and streaming worker consume.
// The link readers feed the message queues (and wait for room when a queue is full, so a busy
// loop slows the readers rather than losing messages); the transport feeds the link, pin and
// refusal notices; `trigger_anti_entropy` feeds the anti-entropy requests.
//
// `wait_node_event` is the loop's wait over its seven sources: each wait starts at a randomly
// chosen source and goes round from there, so no source is favoured.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "protocol/peer_message/peer_message.hpp"
#include "util/async/change_signal.hpp"
#include "util/crypto/bytes.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

inline constexpr std::size_t kInboundCapacity = 512;
inline constexpr std::size_t kAntiEntropyTriggerCapacity = 16;

struct InboundMessage {
  Uuid peer;
  PeerMessage message;
};
struct AntiEntropyRequest {};
struct LinkDown {
  Uuid peer;
};
struct MembershipRefused {};
struct IdentityPinned {
  Uuid peer;
  crypto::Key32 identity{};
  std::int64_t pinned_at = 0;
};
struct IdentityRefused {
  Uuid peer;
  crypto::Key32 expected{};
  crypto::Key32 presented{};
};
struct LinkUp {
  Uuid peer;
};

// In the order of the loop's branches.
using LoopItem =
    std::variant<InboundMessage, AntiEntropyRequest, LinkDown, MembershipRefused, IdentityPinned, IdentityRefused, LinkUp>;
inline constexpr std::size_t kLoopSources = std::variant_size_v<LoopItem>;

// Whether a kind travels on the streaming queue (terminal output and input), which its own
// worker drains so that a busy event loop never stalls a terminal.
bool is_streaming_kind(PeerMessageKind kind);

class NodeQueues {
 public:
  // A peer message into the loop's or the streaming queue by its kind; waits for room, calling
  // `still_full` each time a wait of `step` ends without it. False once the queues are closed.
  boost::asio::awaitable<bool> push_message(Uuid peer, PeerMessage message, std::function<void()> still_full = {},
                                            std::chrono::steady_clock::duration step = std::chrono::seconds(1));
  // Waits while 16 requests are queued.
  boost::asio::awaitable<bool> push_anti_entropy_request();
  // The unbounded sources (link down and up, pins, refusals).
  void push(LoopItem item);

  // The loop's next item, from the first non-empty source counted from a random one; none
  // once closed and drained.
  boost::asio::awaitable<std::optional<LoopItem>> wait_node_event();
  boost::asio::awaitable<std::optional<InboundMessage>> next_stream_message();

  void close();
  bool closed() const;
  std::size_t queued(std::size_t source) const;
  // Whether a message of this kind waits in the loop's queue of peer messages.
  bool holds_message(PeerMessageKind kind) const;
  // Takes the messages of this kind that stand next in the loop's queue of peer messages, up
  // to the first of another kind (so nothing moves ahead of a message queued before it).
  std::vector<InboundMessage> take_following(PeerMessageKind kind);

 private:
  std::optional<LoopItem> take_loop_item();

  mutable std::mutex mutex_;
  std::array<std::deque<LoopItem>, kLoopSources> loop_;
  std::deque<InboundMessage> stream_;
  bool closed_ = false;
  std::minstd_rand rng_{std::random_device{}()};
  async::ChangeSignal loop_ready_;
  async::ChangeSignal stream_ready_;
  async::ChangeSignal room_;
};

}  // namespace wendro::cluster
