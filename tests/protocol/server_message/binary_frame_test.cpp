// The binary frames of the client link and the daemon's ping payloads, byte for byte.

#include <gtest/gtest.h>

#include "protocol/server_message/binary_frame.hpp"

namespace wendro {
namespace {

// Pins the byte layout of the client link's binary frames: a kind byte, then fixed fields with
// big-endian numbers, then a raw payload that runs to the end of the message. The encoders are
// compared with bytes written out by hand and the decoder reads the same layouts, so a change made
// alike in both still fails here. One session id is held twice, as a parsed Uuid and as its
// sixteen raw bytes, and the two must be changed together. Ping payloads have their own nine-byte
// layout and functions.
const Uuid kSession = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
// The explicit length keeps all sixteen bytes even if the id is changed to one with a zero byte,
// where a plain literal would be cut.
const std::string kSessionBytes("\x67\xe5\x50\x44\x10\xb1\x42\x6f\x92\x47\xbb\x68\x0e\x5f\xe0\xc8", 16);

// Takes ints because a braced list of char would reject constants such as 0xff where char is
// signed. Zeros are kept, since the string is built byte by byte.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

// The kind of frame a message decodes to, or "none".
std::string kind_of(std::string_view message) {
  auto f = decode_binary_frame(message);
  if (!f) return "none";
  // Indexed by the variant's alternative, so the names must stay in the order of the alternatives,
  // which is not the order of the kind bytes: 0x05 is output_part at index 2, while 0x03 is input
  // at index 3.
  constexpr const char* kNames[] = {"output", "reserved", "output_part", "input", "chunk"};
  return kNames[f->v.index()];
}

// Kinds 1, 2 and 5 need 24 bytes after the kind byte (16 of id, 8 of sequence), kind 3 needs the
// 16 of the id, and kind 4 needs 5 (4 of stream id, 1 of flags). A payload may be empty. Bytes
// 0x00, 0x06 and 0xff name no kind, however long the message is.
TEST(BinaryFrame, LengthsAndKindBytes) {
  const struct {
    std::string message;
    std::string kind;
  } cases[] = {
      {"", "none"},
      {bytes({0x01}) + std::string(23, '\0'), "none"},
      {bytes({0x01}) + std::string(24, '\0'), "output"},
      {bytes({0x05}) + std::string(24, '\0'), "output_part"},
      {bytes({0x02}) + std::string(23, '\0'), "none"},
      {bytes({0x02}) + std::string(24, '\0'), "reserved"},
      {bytes({0x03}) + std::string(15, '\0'), "none"},
      {bytes({0x03}) + std::string(16, '\0'), "input"},
      {bytes({0x04, 0, 0, 0, 1}), "none"},
      {bytes({0x04, 0, 0, 0, 1, 0x01}), "chunk"},
      {bytes({0x00}) + std::string(30, '\0'), "none"},
      {bytes({0x06}) + std::string(30, '\0'), "none"},
      {bytes({0xff}) + std::string(30, '\0'), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.message), c.kind) << c.message.size() << " bytes";
}

TEST(BinaryFrame, OutputBytesAndTheOutputMessage) {
  const std::string frame = encode_output_frame(kSession, 1, "hi\x1b[0m");
  EXPECT_EQ(frame, bytes({0x01}) + kSessionBytes + bytes({0, 0, 0, 0, 0, 0, 0, 1}) + "hi\x1b[0m");
  auto f = decode_binary_frame(frame);
  ASSERT_TRUE(f);
  const auto& out = std::get<BinaryFrame::Output>(f->v);
  EXPECT_EQ(out.session_id, kSession);
  EXPECT_EQ(out.seq, 1u);
  EXPECT_EQ(out.payload, "hi\x1b[0m");

  // The "output" message goes as this frame and comes back from it unchanged.
  const server_message::Output m{kSession, 0x0102030405060708, std::string("\xe2\x82", 2)};
  // Eight different sequence bytes show any swap in byte order. The data is the first two bytes of
  // a three-byte UTF-8 character, so the frame must carry a split character as it stands.
  EXPECT_EQ(output_frame(m), bytes({0x01}) + kSessionBytes + bytes({1, 2, 3, 4, 5, 6, 7, 8}) + "\xe2\x82");
  auto back = decode_binary_frame(output_frame(m));
  ASSERT_TRUE(back);
  const server_message::Output again = output_message(std::get<BinaryFrame::Output>(back->v));
  EXPECT_EQ(again.session_id, m.session_id);
  EXPECT_EQ(again.seq, m.seq);
  EXPECT_EQ(again.data, m.data);
}

TEST(BinaryFrame, OutputPiecesAndTheReservedKind) {
  const std::string_view runs[] = {"ab", "", "c"};
  const std::string head = kSessionBytes + bytes({0, 0, 0, 0, 0, 0, 0, 7});
  // The flag picks the kind byte, 0x05 when true and 0x01 when false. The runs are joined with
  // nothing between them, so the empty one leaves no trace.
  EXPECT_EQ(encode_output_frame_pieces(kSession, 7, true, runs), bytes({0x05}) + head + "abc");
  EXPECT_EQ(encode_output_frame_pieces(kSession, 7, false, runs), bytes({0x01}) + head + "abc");
  EXPECT_EQ(encode_output_frame_pieces(kSession, 7, true, {}), bytes({0x05}) + head);
  // With no runs the frame is its header alone: 1 + 16 + 8 = 25 bytes.
  EXPECT_EQ(encode_output_frame_pieces(kSession, 7, false, {}).size(), 25u);

  auto part = decode_binary_frame(bytes({0x05}) + head + "\xe2");
  ASSERT_TRUE(part);
  EXPECT_EQ(std::get<BinaryFrame::OutputPart>(part->v).payload, "\xe2");  // not checked as UTF-8
  auto reserved = decode_binary_frame(bytes({0x02}) + head + "x");
  ASSERT_TRUE(reserved);
  const auto& r = std::get<BinaryFrame::Reserved>(reserved->v);
  EXPECT_EQ(r.session_id, kSession);
  EXPECT_EQ(r.seq, 7u);
  EXPECT_EQ(r.payload, "x");
}

TEST(BinaryFrame, InputBytes) {
  // Input frames have no sequence number, so the data starts right after the id. The first 0x03 is
  // the kind, the last one is the typed byte.
  EXPECT_EQ(encode_input_frame(kSession, "\x03"), bytes({0x03}) + kSessionBytes + "\x03");
  auto f = decode_binary_frame(bytes({0x03}) + kSessionBytes + std::string("\0\xff", 2));
  ASSERT_TRUE(f);
  const auto& in = std::get<BinaryFrame::Input>(f->v);
  EXPECT_EQ(in.session_id, kSession);
  EXPECT_EQ(in.data, std::string("\0\xff", 2));
  auto empty = decode_binary_frame(encode_input_frame(kSession, ""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<BinaryFrame::Input>(empty->v).data, "");
}

TEST(BinaryFrame, ChunkBytesAndFlags) {
  EXPECT_EQ(encode_chunk_frame(1, false, "{\"ty"), bytes({0x04, 0, 0, 0, 1, 0x00}) + "{\"ty");
  // 258 is 1 * 256 + 2, hence the bytes 0, 0, 1, 2. An empty piece still makes a frame, which can
  // carry the last flag by itself.
  EXPECT_EQ(encode_chunk_frame(258, true, ""), bytes({0x04, 0, 0, 1, 2, 0x01}));
  // Only bit 0 of the flags counts.
  const struct {
    int flags;
    bool last;
  } flags[] = {{0x00, false}, {0x01, true}, {0xfe, false}, {0x03, true}};
  for (const auto& c : flags) {
    // A stream id with its top bit set must come back as a large unsigned number, not a negative
    // one.
    auto f = decode_binary_frame(bytes({0x04, 0xff, 0, 0, 2, c.flags}) + "p");
    ASSERT_TRUE(f);
    const auto& chunk = std::get<BinaryFrame::Chunk>(f->v);
    EXPECT_EQ(chunk.stream_id, 0xff000002u);
    EXPECT_EQ(chunk.last, c.last) << c.flags;
    EXPECT_EQ(chunk.piece, "p");
  }
}

TEST(LinkPing, PayloadBytes) {
  EXPECT_EQ(encode_link_ping({LinkPing::Kind::BulkBytes, 1}), bytes({0xc1, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(encode_link_ping({LinkPing::Kind::Probe, 0x0102030405060708}), bytes({0xc2, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(decode_link_ping(bytes({0xc1, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})),
            (LinkPing{LinkPing::Kind::BulkBytes, 0xffffffffffffffff}));
  EXPECT_EQ(decode_link_ping(bytes({0xc2, 0, 0, 0, 0, 0, 0, 0, 9})), (LinkPing{LinkPing::Kind::Probe, 9}));
  // An unknown kind byte, a payload one byte short of nine and an empty one are refused.
  EXPECT_FALSE(decode_link_ping(bytes({0xc3, 0, 0, 0, 0, 0, 0, 0, 9})));
  EXPECT_FALSE(decode_link_ping(bytes({0xc2, 0, 0, 0, 0, 0, 0, 9})));
  EXPECT_FALSE(decode_link_ping(""));
}

}  // namespace
}  // namespace wendro
