// A peer link's received WebSocket messages from any bytes, through the frame decoder and its
// per-lane reassembly. The input is a sequence of frames, each a type byte (bit 0: binary), a
// 3-byte big-endian length and that many bytes; a message that decodes encodes again and
// decodes to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "cluster/wire/frame_decoder.hpp"

namespace {

using namespace wendro::cluster;

// A small limit, so that inputs of fuzzing size reach the oversized path.
constexpr std::size_t kLimit = 1 << 16;

void check_round_trip(const wendro::PeerMessage& m) {
  auto frames = encode_peer_message(m, lane_for(m));
  if (!frames) return;
  LaneBuffers buffers;
  PeerInbound last;
  for (const PeerFrame& f : *frames) last = decode_peer_frame(buffers, f.binary, f.bytes, wendro::Uuid());
  const auto* back = std::get_if<wendro::PeerMessage>(&last);
  if (back == nullptr || wendro::to_json(*back) != wendro::to_json(m)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  LaneBuffers buffers(kLimit);
  while (in.size() >= 4) {
    const bool binary = (static_cast<std::uint8_t>(in[0]) & 1) != 0;
    const std::size_t n = (std::size_t{static_cast<std::uint8_t>(in[1])} << 16) |
                          (std::size_t{static_cast<std::uint8_t>(in[2])} << 8) | static_cast<std::uint8_t>(in[3]);
    in.remove_prefix(4);
    const std::string_view bytes = in.substr(0, n);
    in.remove_prefix(bytes.size());
    PeerInbound got = decode_peer_frame(buffers, binary, bytes, wendro::Uuid());
    if (const auto* m = std::get_if<wendro::PeerMessage>(&got)) check_round_trip(*m);
  }
  return 0;
}
