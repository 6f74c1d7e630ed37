/*
 * Turns frames into bytes and back for the link between daemon and holder. Encoding visits the
 * Frame variant with PayloadWriter and fills in the length afterwards; decoding switches on the
 * kind byte and hands the payload to a reader for that shape. The two directions are not
 * symmetric: encode_frame includes the length, whereas decode_frame expects it to be stripped
 * already. Malformed input comes back as an error Result.
 */
#include "protocol/holder/holder_frame.hpp"

#include <cstring>

#include "protocol/rec/rec.hpp"

namespace wendro::holder {
namespace {

constexpr std::string_view kTag = "HLDR";

// Shifting makes the bytes little-endian whatever the host's own order: 0x0102 is appended as 02
// 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Starts at the highest byte, undoing put_u32. The caller must pass at least 4 bytes; the cast to
// an unsigned byte keeps values from 0x80 up from being sign-extended into the result.
std::uint32_t get_u32(std::string_view b) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
  return v;
}
std::uint64_t get_u64(std::string_view b) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
  return v;
}

template <class Body>
Result<Body> read_body(std::string_view name, std::string_view json) {
  auto body = rec::read_text<Body>(json);
  if (!body) return failf("bad {} frame: {}", name, body.error().to_string());
  return body;
}

// hello and hello_ok: the envelope, then the body when the version is ours.
template <class Handshake, class Body>
Result<Frame> read_handshake(std::string_view name, std::string_view payload) {
  if (payload.size() < 8 || payload.substr(0, 4) != kTag) return failf("{} frame lacks the HLDR envelope", name);
  Handshake h;
  h.version = get_u32(payload.substr(4, 4));
  // A foreign version is a successful result with no body, since its body may have another layout.
  // Callers must look at the version or the body before using the frame.
  if (h.version != kProtocolVersion) return Frame(std::move(h));
  auto body = read_body<Body>(name, payload.substr(8));
  if (!body) return std::unexpected(std::move(body.error()));
  h.body = std::move(*body);
  return Frame(std::move(h));
}

template <class Body>
Result<Frame> read_json_frame(std::string_view name, std::string_view payload) {
  auto body = read_body<Body>(name, payload);
  if (!body) return std::unexpected(std::move(body.error()));
  return Frame(std::move(*body));
}

// Spawn and Respawn share one body type, so the wrapper is what keeps them distinct alternatives
// of Frame.
template <class Wrapper>
Result<Frame> read_spec_frame(std::string_view name, std::string_view payload) {
  auto spec = read_body<SpawnSpec>(name, payload);
  if (!spec) return std::unexpected(std::move(spec.error()));
  return Frame(Wrapper{std::move(*spec)});
}

// The payload of each kind, after the kind byte.
struct PayloadWriter {
  // Already holds the reserved head when encode_frame calls, so the writer may only append.
  std::string& out;
  template <class H>
  void handshake(const H& h) {
    out.append(kTag);
    put_u32(out, h.version);
    if (h.body) out.append(rec::to_json(*h.body));
  }
  void operator()(const Hello& h) { handshake(h); }
  void operator()(const HelloOk& h) { handshake(h); }
  void operator()(const Spawn& s) { out.append(rec::to_json(s.spec)); }
  void operator()(const Respawn& s) { out.append(rec::to_json(s.spec)); }
  void operator()(const Input& i) { out.append(i.bytes); }
  void operator()(const Output& o) {
    put_u64(out, o.offset);
    out.append(o.data);
  }
  void operator()(const Repaint&) {}
  void operator()(const Terminate& t) { put_u32(out, t.grace_ms); }
  // Takes the alternatives without an overload of their own: SpawnedBody, ErrorBody, ResizeBody
  // and ExitedBody. A new alternative with a raw payload needs its own overload, or it lands here
  // and is written as JSON.
  template <class Body>
  void operator()(const Body& b) {
    out.append(rec::to_json(b));
  }
};

}  // namespace

FrameKind kind_of(const Frame& frame) {
  // Must follow the order of the alternatives in Frame, because the variant's index selects the
  // entry. The assertion below compares only the counts and would not notice two swapped entries.
  static constexpr FrameKind kKinds[] = {FrameKind::hello,   FrameKind::hello_ok, FrameKind::spawn,  FrameKind::spawned,
                                         FrameKind::error,   FrameKind::respawn,  FrameKind::input,  FrameKind::output,
                                         FrameKind::resize,  FrameKind::repaint,  FrameKind::exited, FrameKind::terminate};
  static_assert(std::size(kKinds) == std::variant_size_v<Frame>);
  return kKinds[frame.index()];
}

std::string kind_text(std::uint8_t kind) { return fmt::format("{:#04x}", kind); }

std::string encode_frame(const Frame& frame) {
  // Room for the length and the kind byte, filled in once the payload's size is known.
  std::string out(5, '\0');
  std::visit(PayloadWriter{out}, frame);
  // The length leaves out its own 4 bytes but counts the kind byte: a Terminate frame is 9 bytes
  // in total and states 5.
  std::uint32_t length = static_cast<std::uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
  out[4] = static_cast<char>(kind_of(frame));
  return out;
}

std::string encode_output_head(std::uint64_t offset, std::size_t data_size) {
  std::string out;
  // The 9 is the kind byte plus the 8-byte offset, so 100 bytes of data give a length of 109. It
  // must match what encode_frame writes for an Output.
  put_u32(out, static_cast<std::uint32_t>(data_size + 9));
  out.push_back(static_cast<char>(FrameKind::output));
  put_u64(out, offset);
  return out;
}

Result<std::uint32_t> check_frame_length(std::uint32_t length) {
  if (length < 1 || length > kMaxFrameLength) return failf("holder frame length {} out of range", length);
  return length;
}

Result<Frame> decode_frame(std::string_view bytes) {
  if (bytes.empty()) return fail("empty holder frame");
  auto kind = static_cast<std::uint8_t>(bytes[0]);
  std::string_view p = bytes.substr(1);
  // There is no default case: an unlisted kind byte falls out of the switch to the error at the
  // end.
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::hello:
      return read_handshake<Hello, HelloBody>("hello", p);
    case FrameKind::hello_ok:
      return read_handshake<HelloOk, HelloOkBody>("hello_ok", p);
    case FrameKind::spawn:
      return read_spec_frame<Spawn>("spawn", p);
    case FrameKind::respawn:
      return read_spec_frame<Respawn>("respawn", p);
    case FrameKind::spawned:
      return read_json_frame<SpawnedBody>("spawned", p);
    case FrameKind::error:
      return read_json_frame<ErrorBody>("error", p);
    case FrameKind::resize:
      return read_json_frame<ResizeBody>("resize", p);
    case FrameKind::exited:
      return read_json_frame<ExitedBody>("exited", p);
    case FrameKind::input:
      return Frame(Input{std::string(p)});
    case FrameKind::output:
      // Exactly 8 bytes is valid and yields an output with empty data.
      if (p.size() < 8) return fail("output frame shorter than its offset");
      return Frame(Output{get_u64(p.substr(0, 8)), std::string(p.substr(8))});
    case FrameKind::repaint:
      return Frame(Repaint{});
    case FrameKind::terminate:
      if (p.size() < 4) return fail("terminate frame lacks a grace period");
      return Frame(Terminate{get_u32(p.substr(0, 4))});
  }
  return failf("unknown holder frame kind {}", kind_text(kind));
}

}  // namespace wendro::holder
