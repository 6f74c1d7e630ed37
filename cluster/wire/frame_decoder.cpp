/*
 * Sorts each received WebSocket message by its type, then by its first byte: text is parsed as
 * JSON, pings and pongs are answered directly, and chunks collect in their lane's buffer until the
 * last one sends the joined bytes through the same two parsers. That buffer lives between calls,
 * so messages must be passed in arrival order.
 */
#include "cluster/wire/frame_decoder.hpp"

#include "util/log/log.hpp"

namespace wendro::cluster {

namespace {

const log::Log kLog("wendro_cluster::wire");

PeerInbound from_json(std::string_view text) {
  auto m = read_peer_message(text);
  if (!m) return std::move(m.error());
  return std::move(*m);
}

PeerInbound from_binary(std::string_view bytes, const Uuid& peer) {
  if (auto m = decode_binary_peer_frame(bytes, peer)) return std::move(*m);
  return std::monostate{};
}

}  // namespace

PeerInbound decode_peer_frame(LaneBuffers& buffers, bool binary, std::string_view b, const Uuid& peer) {
  if (!binary) return from_json(b);
  if (b.empty()) return std::monostate{};
  const auto form = static_cast<std::uint8_t>(b[0]);
  if (form == kPingForm || form == kPongForm) {
    if (b.size() < 9) return std::monostate{};
    const std::uint64_t seq = control_frame_sequence(b);
    if (form == kPingForm) return PeerPing{seq};
    return PeerPong{seq};
  }
  if (form != kChunkForm) return from_binary(b, peer);

  if (b.size() < kChunkHeaderSize || static_cast<std::uint8_t>(b[1]) >= kPeerLaneCount) {
    kLog.warn("peer chunk frame has no valid header", {log::kv("peer_id", peer.to_string())});
    return std::monostate{};
  }
  const auto lane = static_cast<std::uint8_t>(b[1]);
  const auto flags = static_cast<std::uint8_t>(b[2]);
  const std::string_view piece = b.substr(kChunkHeaderSize);
  LaneBuffers::Lane& held = buffers.lanes_[lane];
  const bool last = (flags & kChunkLast) != 0;
  if (held.dropping) {
    // The last chunk of an oversized message is dropped too, but it clears the flag, so the lane's
    // next chunk starts a new message.
    held.dropping = !last;
    return std::monostate{};
  }
  if (held.bytes.size() + piece.size() > buffers.limit_) {
    kLog.warn("peer message over the size limit; dropping it",
              {log::kv("peer_id", peer.to_string()), log::kv("lane", static_cast<int>(lane))});
    std::string().swap(held.bytes);  // frees the buffer, not only empties it
    // When the piece that crosses the limit is itself the last, nothing is left to skip.
    held.dropping = !last;
    return std::monostate{};
  }
  held.bytes.append(piece);
  if (!last) return std::monostate{};
  const std::string joined = std::move(held.bytes);
  held.bytes = std::string();
  // Only the last chunk's JSON flag decides how the joined bytes are read.
  if (flags & kChunkJson) return from_json(joined);
  return from_binary(joined, peer);
}

}  // namespace wendro::cluster
