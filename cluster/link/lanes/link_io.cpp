// A link's two tasks: the writer drains the lanes (pongs first, then a due ping, then one frame
// of the most urgent lane, so a chunked message never holds up a more urgent lane for more
// than one frame); the reader delivers what arrives until the connection ends.
#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "cluster/link/lanes/peer_counters.hpp"
#include "cluster/link/peer_transport.hpp"
#include "cluster/wire/frame_decoder.hpp"
#include "cluster/wire/rate_limited_warning.hpp"
#include "util/log/log.hpp"
#include "util/clock.hpp"

namespace wendro::cluster {
namespace asio = boost::asio;
namespace {

const log::Log kLog("wendro_cluster::transport");

}  // namespace

std::optional<PeerFrame> LaneCursor::next_lane_frame(LinkLanes& lanes, const Uuid& peer) {
  while (true) {
    // The most urgent lane with a message in progress or waiting.
    std::optional<std::size_t> lane;
    const auto waiting = lanes.ready_lane();
    for (std::size_t i = 0; i < kPeerLaneCount && !lane; ++i) {
      if (current_[i].frames || (waiting && static_cast<std::size_t>(*waiting) == i)) lane = i;
    }
    if (!lane) return std::nullopt;
    if (!current_[*lane].frames) {
      PeerLane popped{};
      auto message = lanes.pop(popped);
      if (!message) continue;
      auto frames = message->encoded_frames(peer);
      if (!frames || frames->empty()) continue;  // the encoder logged it once
      lane = static_cast<std::size_t>(popped);
      current_[*lane] = InProgress{frames, 0};
      for (const auto& f : *frames) bench_counters::count_frame(message->message().kind, f.bytes.size());
    }
    auto& active = current_[*lane];
    PeerFrame frame = (*active.frames)[active.next++];
    if (active.next == active.frames->size()) active = {};
    return frame;
  }
}

namespace {

asio::awaitable<void> run_link_writer(std::shared_ptr<net::WebSocket> socket, std::shared_ptr<LinkLanes> lanes,
                                      std::shared_ptr<LinkRtt> rtt, Uuid peer) {
  LaneCursor cursor;
  std::uint64_t ping_seq = 0;
  auto executor = co_await asio::this_coro::executor;
  auto next_ping = wendro::Clock::real().now_steady() + kPingPeriod;
  while (!lanes->closed()) {
    auto listener = lanes->wake().listen(executor);
    if (auto pong = lanes->pop_pong()) {
      const std::string frame = pong_frame(*pong);
      bench_counters::count_pong(frame.size());
      if (co_await socket->write_binary(frame)) break;
      continue;
    }
    const auto now = wendro::Clock::real().now_steady();
    if (now >= next_ping) {
      // Missed ticks are not caught up.
      next_ping = now + kPingPeriod;
      record_ping(*rtt, ++ping_seq, now);
      const std::string frame = ping_frame(ping_seq);
      bench_counters::count_ping(frame.size());
      if (co_await socket->write_binary(frame)) break;
      continue;
    }
    auto frame = cursor.next_lane_frame(*lanes, peer);
    if (!frame) {
      co_await listener.wait(next_ping);
      continue;
    }
    net::error_code ec;
    if (frame->binary) {
      ec = co_await socket->write_binary(frame->bytes);
    } else {
      ec = co_await socket->write_text(frame->bytes);
    }
    if (ec) break;
  }
  // A write failed (the loop ended with its lanes still open): the connection is of no use.
  // Lanes closed by the link's end, or by a skipped registration, leave the reader to it.
  if (!lanes->closed()) {
    lanes->close();
    socket->stream().close();
  }
}

asio::awaitable<void> run_link_io(std::shared_ptr<PeerTransport> transport, std::shared_ptr<net::WebSocket> socket,
                                  PeerLink link, std::string direction, RateLimitedWarning warning) {
  LaneBuffers buffers;
  const Uuid peer = link.node_id;
  while (true) {
    auto [ec, msg] = co_await socket->read();
    if (ec) break;
    transport->note_inbound(peer);
    auto inbound = decode_peer_frame(buffers, !msg.text, msg.data, peer);
    if (auto* m = std::get_if<PeerMessage>(&inbound)) {
      if (transport->events().inbound) {
        // While the owner's queue stays full this reader reads nothing more, so the peer's
        // frames wait in the connection: it still counts as heard from at every step.
        std::function<void()> still_full = [transport, peer, link_id = link.link_id] {
          transport->note_waiting_inbound(peer, link_id);
        };
        if (!co_await transport->events().inbound(peer, std::move(*m), std::move(still_full))) break;
      } else if (transport->events().message) {
        transport->events().message(peer, std::move(*m));
      }
    } else if (auto* ping = std::get_if<PeerPing>(&inbound)) {
      link.lanes->push_pong(ping->seq);
    } else if (auto* pong = std::get_if<PeerPong>(&inbound)) {
      link.rtt->record_pong(pong->seq, wendro::Clock::real().now_steady());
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
  auto executor = socket->stream().get_executor();
  asio::co_spawn(executor, run_link_writer(socket, link.lanes, link.rtt, link.node_id), asio::detached);
  RateLimitedWarning warning = version_skew_warning(label, version);
  asio::co_spawn(executor,
                 run_link_io(shared_from_this(), std::move(socket), std::move(link), direction, std::move(warning)),
                 asio::detached);
}

}  // namespace wendro::cluster
