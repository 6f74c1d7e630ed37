// A peer message broadcast to 24 linked peers: wrapped and encoded once, then each link takes
// the shared frames and puts its WebSocket frame header before each one. Beside it, the cost
// the shared encoding saves: the same message encoded once per link. And the receiving side:
// one 64 KiB session output joined from its chunks.

#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "cluster/wire/frame_decoder.hpp"
#include "cluster/wire/outbound_message.hpp"
#include "protocol/peer_message/streams.hpp"

namespace {

using namespace wendro;
using namespace wendro::cluster;

constexpr int kPeers = 24;

const char* const kSessionUpdate =
    R"({"type":"session_update","session":{"info":{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"s",)"
    R"("mode":"sdk","working_dir":"/w","model":"m","created_at":"2024-01-02T03:04:05.123Z",)"
    R"("last_active":"2024-01-02T03:04:05.123Z","attached_clients":2,"kind":{"type":"shell","command":"bash",)"
    R"("args":null},"provider":"claude","hidden":true,"is_team_leader":false,"tags":["t"],"agent_working":false,)"
    R"("agent_done":false,"agent_running":false,"awaiting_input":false},"output_history":["a","b"],)"
    R"("node_id":"123e4567-e89b-12d3-a456-426614174000","generation":7}})";

const std::array<Uuid, kPeers>& peers() {
  static const std::array<Uuid, kPeers> ids = [] {
    std::array<Uuid, kPeers> out;
    for (auto& id : out) id = Uuid::v4();
    return out;
  }();
  return ids;
}

const std::string& output_data() {
  static const std::string data = [] {
    std::string s;
    while (s.size() < 65'536) s += "drwxr-xr-x  2 user user 4096 Dec 27 12:00 some-directory-name\r\n";
    s.resize(65'536);
    return s;
  }();
  return data;
}

PeerMessage session_output(std::uint64_t seq) {
  return PeerMessage::make(peer_message::SessionOutput{peers()[0], seq, output_data()});
}

PeerMessage session_update() {
  static const PeerMessage m = *read_peer_message(kSessionUpdate);
  return m;
}

// The RFC 6455 header a link writes before one frame: 2 bytes, then 2 or 8 of extended length.
std::size_t websocket_header(std::array<std::uint8_t, 10>& h, const PeerFrame& f) {
  const std::size_t n = f.bytes.size();
  h[0] = 0x80 | (f.binary ? 0x2 : 0x1);
  if (n < 126) {
    h[1] = static_cast<std::uint8_t>(n);
    return 2;
  }
  if (n <= 0xFFFF) {
    h[1] = 126;
    h[2] = static_cast<std::uint8_t>(n >> 8);
    h[3] = static_cast<std::uint8_t>(n);
    return 4;
  }
  h[1] = 127;
  for (int i = 0; i < 8; ++i) h[2 + i] = static_cast<std::uint8_t>(n >> (56 - 8 * i));
  return 10;
}

// Each link takes its reference to the shared frames and frames them; returns the bytes one
// link sends.
std::size_t frame_for_every_link(const OutboundMessage& out) {
  std::size_t per_link = 0;
  std::array<std::uint8_t, 10> header;
  for (const Uuid& peer : peers()) {
    auto frames = out.encoded_frames(peer);
    per_link = 0;
    for (const PeerFrame& f : *frames) per_link += websocket_header(header, f) + f.bytes.size();
    benchmark::DoNotOptimize(header);
  }
  return per_link;
}

template <PeerMessage (*Make)(std::uint64_t)>
void BroadcastEncodedOnce(benchmark::State& state) {
  std::uint64_t seq = 0;
  std::size_t encoded = 0;
  for (auto _ : state) {
    auto out = new_outbound_message(Make(++seq));
    encoded = frame_for_every_link(*out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded));
  state.SetItemsProcessed(state.iterations());
  state.counters["peers"] = kPeers;
  state.counters["wire_bytes"] = static_cast<double>(encoded);
}

template <PeerMessage (*Make)(std::uint64_t)>
void EncodedPerLink(benchmark::State& state) {
  std::uint64_t seq = 0;
  std::size_t encoded = 0;
  for (auto _ : state) {
    const PeerMessage m = Make(++seq);
    for (int i = 0; i < kPeers; ++i) {
      auto frames = encode_peer_message(m, lane_for(m));
      encoded = 0;
      for (const PeerFrame& f : *frames) encoded += f.bytes.size();
      benchmark::DoNotOptimize(frames);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encoded));
  state.SetItemsProcessed(state.iterations());
}

PeerMessage update(std::uint64_t) { return session_update(); }

BENCHMARK(BroadcastEncodedOnce<session_output>)->Name("SessionOutput64KiB/24peers/encode_once");
BENCHMARK(EncodedPerLink<session_output>)->Name("SessionOutput64KiB/24peers/encode_per_link");
BENCHMARK(BroadcastEncodedOnce<update>)->Name("SessionUpdate/24peers/encode_once");
BENCHMARK(EncodedPerLink<update>)->Name("SessionUpdate/24peers/encode_per_link");

// One 64 KiB session output joined from its two chunks on the receiving link.
void DecodeSessionOutput64KiB(benchmark::State& state) {
  const PeerFrames frames = *encode_peer_message(session_output(1), PeerLane::Output);
  LaneBuffers buffers;
  std::size_t bytes = 0;
  for (const auto& f : frames) bytes += f.bytes.size();
  for (auto _ : state) {
    PeerInbound last;
    for (const PeerFrame& f : frames) last = decode_peer_frame(buffers, f.binary, f.bytes, peers()[0]);
    benchmark::DoNotOptimize(last);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DecodeSessionOutput64KiB);

}  // namespace

BENCHMARK_MAIN();
