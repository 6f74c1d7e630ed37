#pragma once
// One live link to a peer as the link table holds it, and the two signals that end it: close
// ends the connection at once; retire gives the traffic in flight a grace of kRetireGrace
// first (a further retire during the grace changes nothing).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "cluster/link/lanes/lanes.hpp"
#include "protocol/node/node_metadata.hpp"
#include "util/crypto/bytes.hpp"
#include "util/net/websocket/websocket.hpp"
#include "util/uuid.hpp"

namespace wendro::cluster {

inline constexpr std::chrono::seconds kRetireGrace{10};

class LinkControl {
 public:
  LinkControl(boost::asio::any_io_executor executor, std::weak_ptr<net::WebSocket> socket)
      : executor_(std::move(executor)), socket_(std::move(socket)) {}
  void close();
  void retire();
  bool closing() const { return closing_; }
  const boost::asio::any_io_executor& executor() const { return executor_; }

 private:
  boost::asio::any_io_executor executor_;
  std::weak_ptr<net::WebSocket> socket_;
  std::atomic<bool> closing_ = false;
  std::atomic<bool> retiring_ = false;
};

// The round-trip estimate of one link, in microseconds: max(sample, old - old/4), never 0.
// The writer records each ping it sends; the pong that carries the pending ping's sequence
// gives a sample (a ping not yet answered is replaced by the next).
class LinkRtt {
 public:
  void sample(std::uint64_t us);
  std::uint64_t micros() const { return us_; }
  void record_ping(std::uint64_t seq, std::chrono::steady_clock::time_point now);
  // True when the pong answered the pending ping and was sampled.
  bool record_pong(std::uint64_t seq, std::chrono::steady_clock::time_point now);

 private:
  std::atomic<std::uint64_t> us_ = 0;
  std::mutex mutex_;
  std::uint64_t ping_seq_ = 0;
  std::optional<std::chrono::steady_clock::time_point> ping_sent_at_;
};
inline void record_ping(LinkRtt& rtt, std::uint64_t seq, std::chrono::steady_clock::time_point now) {
  rtt.record_ping(seq, now);
}

struct PeerLink {
  Uuid node_id;
  crypto::Key32 identity{};
  std::string address;  // empty when the peer announced no peer port
  NodeMetadata metadata;
  std::uint64_t link_id = 0;
  std::shared_ptr<LinkLanes> lanes;
  std::shared_ptr<LinkRtt> rtt;
  std::shared_ptr<LinkControl> control;
};

}  // namespace wendro::cluster
