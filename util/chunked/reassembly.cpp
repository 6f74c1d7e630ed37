/*
 * Rebuilds whole messages from the split frames of one link. ServerMessageAssembler::accept goes
 * by the first byte of a binary message: chunk pieces are gathered by stream id until the last
 * one, and output parts are held by session until their output frame arrives. ChunkedServerReader
 * repeats this over an inner source until there is something to hand on. The state carries over
 * between frames, so they must be fed in the order they arrived.
 */
#include "util/chunked/reassembly.hpp"

#include <algorithm>

#include "util/chunked/frames.hpp"
#include "util/log/log.hpp"
#include "util/text/unicode.hpp"

namespace wendro::chunked {
namespace {
const log::Log kLog("wendro_util::ws_frames");
}  // namespace

void ChunkAssembler::remove(std::size_t index) {
  // Swap-remove: the list has no meaningful order.
  if (index + 1 != partial_.size()) partial_[index] = std::move(partial_.back());
  partial_.pop_back();
}

void ChunkAssembler::skip(std::uint32_t stream_id) {
  // Once the oldest id is forgotten, a late piece of that stream is taken as the start of a new
  // message.
  if (skipped_.size() >= kMaxChunkedStreams) skipped_.erase(skipped_.begin());
  skipped_.push_back(stream_id);
}

ChunkPush ChunkAssembler::add_chunk(std::uint32_t stream_id, bool last, std::string_view piece) {
  if (auto s = std::find(skipped_.begin(), skipped_.end(), stream_id); s != skipped_.end()) {
    // The last piece ends the skipping, so a later message may use the same stream id again.
    if (last) skipped_.erase(s);
    return ChunkPending{};
  }
  auto it = std::find_if(partial_.begin(), partial_.end(), [&](const Partial& p) { return p.id == stream_id; });
  if (it == partial_.end()) {
    if (partial_.size() >= kMaxChunkedStreams) {
      // A piece that is also the last has no followers to pass over; remembering its id would
      // swallow the next message that uses it.
      if (!last) skip(stream_id);
      return ChunkDropped{"too many chunked messages in flight"};
    }
    partial_.push_back({stream_id, {}});
    it = partial_.end() - 1;
  }
  auto index = static_cast<std::size_t>(it - partial_.begin());
  // Checked before appending, so the buffer never grows past the limit: with a limit of 10 and 8
  // bytes held, a piece of 2 fits and a piece of 3 drops the message.
  if (it->bytes.size() + piece.size() > max_message_) {
    remove(index);
    if (!last) skip(stream_id);
    return ChunkDropped{"chunked message exceeds the size limit"};
  }
  it->bytes.append(piece);
  if (!last) return ChunkPending{};
  // The bytes are moved out first, because remove overwrites or destroys this slot.
  ChunkComplete done{std::move(it->bytes)};
  remove(index);
  return done;
}

void OutputPartBuffer::append(Entry& entry, std::string_view bytes) {
  if (entry.overflowed) return;
  if (entry.bytes.size() + bytes.size() > max_bytes_) {
    kLog.warn("dropping output parts that exceed the size limit");
    entry.overflowed = true;
    // Swapping with a fresh string gives the memory back, which clear() need not do. The entry
    // itself stays, so that its flag turns away further parts of this output.
    std::string().swap(entry.bytes);
    return;
  }
  entry.bytes.append(bytes);
}

void OutputPartBuffer::append_output_part(const Session& session, std::uint64_t sequence, std::string_view bytes) {
  for (Entry& e : entries_) {
    if (e.session != session) continue;
    // A session holds one output at a time: a part with another sequence number discards what was
    // held, and the session keeps its place in the eviction order.
    if (e.sequence != sequence) {
      e.sequence = sequence;
      e.bytes.clear();
      e.overflowed = false;
    }
    append(e, bytes);
    return;
  }
  // Parts whose output frame never came must not pile up: the oldest session gives way.
  if (entries_.size() >= kMaxOutputPartSessions) entries_.erase(entries_.begin());
  entries_.push_back({session, sequence, {}});
  append(entries_.back(), bytes);
}

std::string OutputPartBuffer::finish_output_part(const Session& session, std::uint64_t sequence, std::string_view final_bytes,
                                   bool& joined) {
  joined = false;
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.session == session; });
  if (it == entries_.end()) return std::string(final_bytes);
  // The entry leaves the buffer whatever the outcome, so a mismatched or overflowed output frees
  // its session's place too.
  Entry entry = std::move(*it);
  entries_.erase(it);
  if (entry.sequence != sequence || entry.overflowed) return std::string(final_bytes);
  joined = true;
  entry.bytes.append(final_bytes);
  return std::move(entry.bytes);
}

std::optional<WsMessage> ServerMessageAssembler::accept(WsMessage raw) {
  if (raw.kind != WsMessage::Kind::binary || raw.data.empty()) return raw;
  auto tag = static_cast<unsigned char>(raw.data[0]);

  if (tag == kChunkFrame) {
    auto frame = decode_chunk_frame(raw.data);
    if (!frame) return std::nullopt;  // too short: discarded silently
    ChunkPush pushed = chunks_.add_chunk(frame->stream_id, frame->last, frame->piece);
    if (auto* dropped = std::get_if<ChunkDropped>(&pushed)) {
      kLog.warn("dropping a chunked server message", {log::kv("error", dropped->reason)});
      return std::nullopt;
    }
    auto* done = std::get_if<ChunkComplete>(&pushed);
    if (!done) return std::nullopt;
    if (!text::is_valid_utf8(done->bytes)) {
      kLog.warn("dropping a chunked server message that is not UTF-8");
      return std::nullopt;
    }
    return WsMessage{WsMessage::Kind::text, std::move(done->bytes)};
  }

  if (tag == kOutputPartFrame) {
    if (auto part = decode_output_frame(raw.data)) parts_.append_output_part(part->session, part->sequence, part->bytes);
    return std::nullopt;  // part frames are never passed on
  }

  if (tag == kOutputFrame) {
    auto out = decode_output_frame(raw.data);
    // An output frame too short to decode is passed on as it came, unlike a short chunk or part
    // frame, which is discarded.
    if (!out) return raw;
    bool joined = false;
    std::string bytes = parts_.finish_output_part(out->session, out->sequence, out->bytes, joined);
    if (!joined) return raw;
    std::string_view slices[] = {bytes};
    // Joined output leaves as one plain 0x01 frame, so the reader above sees no trace of the
    // split.
    return WsMessage{WsMessage::Kind::binary, encode_output_frame_pieces(out->session, out->sequence, false, slices)};
  }
  return raw;
}

WsPoll ChunkedServerReader::poll_next() {
  for (;;) {
    WsPoll item = inner_.poll_next();
    auto* msg = std::get_if<WsMessage>(&item);
    if (!msg) return item;
    if (auto out = assembler_.accept(std::move(*msg))) return std::move(*out);
  }
}

}  // namespace wendro::chunked
