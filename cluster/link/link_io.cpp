// A link's two tasks: the writer drains the lanes (pongs first, then a due ping, then one frame
// of the most urgent lane, so a chunked message never holds up a more urgent lane for more
// than one frame); the reader delivers what arrives until the connection ends.
#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "cluster/link/peer_transport.hpp"
#include "cluster/wire/frame_decoder.hpp"
#include "cluster/wire/rate_limited_warning.hpp"
#include "util/log/log.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");

struct PingClock {
  std::atomic<std::uint64_t> seq = 0;
  std::atomic<std::int64_t> sent_us = 0;
};

std::int64_t steady_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

asio::awaitable<void> run_link_writer(std::shared_ptr<net::WebSocket> socket, std::shared_ptr<LinkLanes> lanes,
                                      std::shared_ptr<PingClock> pings, Uuid peer) {
  struct InProgress {
    std::shared_ptr<const PeerFrames> frames;
    std::size_t next = 0;
  };
  std::array<InProgress, kPeerLaneCount> current;
  auto executor = co_await asio::this_coro::executor;
  auto next_ping = std::chrono::steady_clock::now() + kPingPeriod;
  auto write = [&](const PeerFrame& frame) -> asio::awaitable<net::error_code> {
    if (frame.binary) co_return co_await socket->write_binary(frame.bytes);
    co_return co_await socket->write_text(frame.bytes);
  };
  while (!lanes->closed()) {
    auto listener = lanes->wake().listen(executor);
    if (auto pong = lanes->pop_pong()) {
      const std::string frame = pong_frame(*pong);
      if (co_await socket->write_binary(frame)) break;
      continue;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_ping) {
      // Missed ticks are not caught up.
      next_ping = now + kPingPeriod;
      const auto seq = ++pings->seq;
      pings->sent_us = steady_us();
      const std::string frame = ping_frame(seq);
      if (co_await socket->write_binary(frame)) break;
      continue;
    }
    // The most urgent lane with a message in progress or waiting.
    std::optional<std::size_t> lane;
    const auto waiting = lanes->ready_lane();
    for (std::size_t i = 0; i < kPeerLaneCount && !lane; ++i) {
      if (current[i].frames || (waiting && static_cast<std::size_t>(*waiting) == i)) lane = i;
    }
    if (!lane) {
      co_await listener.wait(next_ping);
      continue;
    }
    auto& slot = current[*lane];
    if (!slot.frames) {
      PeerLane popped{};
      auto message = lanes->pop(popped);
      if (!message) continue;
      auto frames = message->encoded_frames(peer);
      if (!frames || frames->empty()) continue;  // the encoder logged it once
      slot = InProgress{frames, 0};
      lane = static_cast<std::size_t>(popped);
    }
    auto& active = current[*lane];
    const auto frames = active.frames;  // keeps the frame alive past the slot's reset
    const PeerFrame& frame = (*frames)[active.next++];
    if (active.next == frames->size()) active = {};
    if (co_await write(frame)) break;
  }
  // A write failed (the loop ended with its lanes still open): the connection is of no use.
  // Lanes closed by the link's end, or by a skipped registration, leave the reader to it.
  if (!lanes->closed()) {
    lanes->close();
    socket->stream().close();
  }
}

asio::awaitable<void> run_link_io(std::shared_ptr<PeerTransport> transport, std::shared_ptr<net::WebSocket> socket,
                                  PeerLink link, std::string direction, RateLimitedWarning warning,
                                  std::shared_ptr<PingClock> pings) {
  LaneBuffers buffers;
  const Uuid peer = link.node_id;
  while (true) {
    auto [ec, msg] = co_await socket->read();
    if (ec) break;
    transport->note_inbound(peer);
    auto inbound = decode_peer_frame(buffers, !msg.text, msg.data, peer);
    if (auto* m = std::get_if<PeerMessage>(&inbound)) {
      if (transport->events().message) transport->events().message(peer, std::move(*m));
    } else if (auto* ping = std::get_if<PeerPing>(&inbound)) {
      link.lanes->push_pong(ping->seq);
    } else if (auto* pong = std::get_if<PeerPong>(&inbound)) {
      if (pong->seq == pings->seq) link.rtt->sample(static_cast<std::uint64_t>(steady_us() - pings->sent_us));
    } else if (auto* error = std::get_if<Error>(&inbound)) {
      warn_rate_limited(warning, peer, *error);
    }
  }
  link.lanes->close();
  socket->stream().close();
  transport->link_ended(peer, link.link_id, direction == "inbound" ? "inbound" : "outbound");
}

}  // namespace

void PeerTransport::start_link_tasks(std::shared_ptr<net::WebSocket> socket, PeerLink link, const char* direction,
                                     std::string label, std::optional<std::string> version) {
  auto pings = std::make_shared<PingClock>();
  auto executor = socket->stream().get_executor();
  asio::co_spawn(executor, run_link_writer(socket, link.lanes, pings, link.node_id), asio::detached);
  RateLimitedWarning warning = version_skew_warning(label, version);
  asio::co_spawn(executor,
                 run_link_io(shared_from_this(), std::move(socket), std::move(link), direction, std::move(warning),
                             std::move(pings)),
                 asio::detached);
}

}  // namespace wendro::cluster
