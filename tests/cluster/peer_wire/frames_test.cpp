// Peer messages to WebSocket messages and back: the binary forms, chunking at 64 KiB, per-lane
// reassembly, malformed and oversized chunks, ping and pong.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/wire/frame_decoder.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster {
namespace {

using peer_message::PeerSendPtyInput;
using peer_message::SessionOutput;

// kPeer stands for the sender and reaches the tests only through the peer_id field of log lines,
// while kId is the id carried inside the messages themselves.
const Uuid kPeer = *Uuid::parse("123e4567-e89b-12d3-a456-426614174000");
const Uuid kId = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");

// The default sequence number 9 is what the byte-for-byte check of the output header expects in
// its last eight bytes.
PeerMessage output(std::string data, std::uint64_t seq = 9) {
  return PeerMessage::make(SessionOutput{kId, seq, std::move(data)});
}

PeerMessage input(std::string connection_id, std::string data) {
  PeerSendPtyInput in{kId, {}, std::move(connection_id)};
  // Copied as raw bytes, so a zero byte or 0xFF in the string reaches the message unchanged.
  in.data.bytes.assign(data.begin(), data.end());
  return PeerMessage::make(std::move(in));
}

// A forwarded response whose JSON text is exactly `size` bytes.
PeerMessage json_of_size(std::size_t size) {
  // The overhead is the JSON length with an empty payload. An 'x' needs no escaping, so each one
  // adds exactly one byte. The requested size must be at least the overhead, or the unsigned
  // subtraction below wraps round.
  const std::size_t overhead = to_json(PeerMessage::make(peer_message::ForwardedResponse{kId, ""})).size();
  return PeerMessage::make(peer_message::ForwardedResponse{kId, std::string(size - overhead, 'x')});
}

// A failed encoding is reported without stopping the test and gives an empty list. The lane
// matters once a message is chunked, because every chunk carries it in its second byte.
PeerFrames encode(const PeerMessage& m, PeerLane lane = PeerLane::Replication) {
  auto frames = encode_peer_message(m, lane);
  EXPECT_TRUE(frames) << frames.error().message();
  return frames ? *frames : PeerFrames{};
}

// What the frames decode to, in order: each message's JSON text, "ping N", "pong N", "error: ..."
// or "" for nothing.
std::vector<std::string> decode_all(LaneBuffers& buffers, const PeerFrames& frames) {
  // Gives exactly one string per frame. The buffers belong to the caller, so a message left half
  // read by one call can be finished by the next; the malformed-chunk test relies on that.
  std::vector<std::string> out;
  for (const PeerFrame& f : frames) {
    PeerInbound in = decode_peer_frame(buffers, f.binary, f.bytes, kPeer);
    // The empty string covers both a chunk kept for later and a frame that was dropped. Tests that
    // must tell the two apart also look at held() or at the captured log.
    if (auto* m = std::get_if<PeerMessage>(&in)) out.push_back(to_json(*m));
    else if (auto* p = std::get_if<PeerPing>(&in)) out.push_back(fmt::format("ping {}", p->seq));
    else if (auto* p = std::get_if<PeerPong>(&in)) out.push_back(fmt::format("pong {}", p->seq));
    else if (auto* e = std::get_if<Error>(&in)) out.push_back("error: " + e->message());
    else out.push_back("");
  }
  return out;
}

// Starts with fresh buffers each time, so nothing carries over from one case to the next.
std::string decode_one(std::string bytes, bool binary = true) {
  LaneBuffers buffers;
  return decode_all(buffers, {{binary, std::move(bytes)}}).front();
}

std::vector<std::size_t> sizes(const PeerFrames& frames) {
  std::vector<std::size_t> out;
  for (const auto& f : frames) out.push_back(f.bytes.size());
  return out;
}

// Reads the third header byte of each chunk. In the values expected here, bit 0 marks the last
// chunk and bit 1 marks joined bytes that are JSON text: 2 then 3 for chunked JSON, 0 then 1 for a
// chunked binary form.
std::vector<int> chunk_flags(const PeerFrames& frames) {
  std::vector<int> out;
  for (const auto& f : frames)
    out.push_back(f.binary && f.bytes.size() >= 3 && f.bytes[0] == static_cast<char>(kChunkForm) ? f.bytes[2] : -1);
  return out;
}

TEST(PeerFrames, BinaryFormsCarryOutputAndInput) {
  const PeerFrames out = encode(output("hé"));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].binary);
  // The output header is 25 bytes: the form byte 0xC0, the 16 id bytes and an 8-byte sequence
  // number, highest byte first.
  std::string expected_head = "\xC0";
  for (auto b : kId.bytes()) expected_head += static_cast<char>(b);
  // The explicit length is needed because the literal starts with zero bytes and would otherwise
  // be read as an empty string.
  expected_head += std::string("\0\0\0\0\0\0\0\x09", 8);
  EXPECT_EQ(out[0].bytes, expected_head + "hé");

  const PeerFrames in = encode(input("c1", std::string("\0\xFF", 2)));
  ASSERT_EQ(in.size(), 1u);
  // 19 header bytes (form 1, id 16, connection id length 2), then 2 for "c1" and 2 for the data,
  // 23 in all.
  EXPECT_EQ(sizes(in), std::vector<std::size_t>{19 + 2 + 2});
  // Offset 17 skips the form byte and the id. The literal is split before "c1" because a hex
  // escape would swallow the c and the 1 as further digits.
  EXPECT_EQ(in[0].bytes.substr(17), std::string("\0\x02" "c1\0\xFF", 6));

  LaneBuffers buffers;
  EXPECT_EQ(decode_all(buffers, out), std::vector<std::string>{to_json(output("hé"))});
  EXPECT_EQ(decode_all(buffers, in), std::vector<std::string>{to_json(input("c1", std::string("\0\xFF", 2)))});
  // Every other kind, and input whose connection id does not fit its 16-bit length, is JSON text.
  const PeerMessage long_id = input(std::string(65'536, 'c'), "x");
  // 65,536 is one more than a 16-bit length can hold, so the JSON form is used; its text is then
  // longer than one chunk may carry, which gives two text chunks.
  const PeerFrames text = encode(long_id);
  EXPECT_EQ(chunk_flags(text), (std::vector<int>{2, 3}));
  EXPECT_EQ(decode_all(buffers, text), (std::vector<std::string>{"", to_json(long_id)}));
}

TEST(PeerFrames, ChunkingAt64KiB) {
  struct Case {
    std::string name;
    PeerMessage message;
    std::vector<std::size_t> sizes;  // of each frame, headers included
    std::vector<int> flags;          // -1: not a chunk
  };
  // A message of up to 65,536 bytes goes out whole; a longer one is cut into pieces of that size,
  // each behind a 3-byte header. So 65,537 gives 65,539 and 4, and 200,000 gives three full chunks
  // (196,608 bytes) and one of 3,392 + 3 = 3,395. The 25 taken off is the output header.
  const Case cases[] = {
      {"json 65536", json_of_size(65'536), {65'536}, {-1}},
      {"json 65537", json_of_size(65'537), {65'539, 4}, {2, 3}},
      {"output of 200000 encoded bytes", output(std::string(200'000 - 25, 'o')),
       {65'539, 65'539, 65'539, 3'395}, {0, 0, 0, 1}},
      {"output of 65536 encoded bytes", output(std::string(65'536 - 25, 'o')), {65'536}, {-1}},
  };
  for (const Case& c : cases) {
    const PeerFrames frames = encode(c.message, PeerLane::Output);
    EXPECT_EQ(sizes(frames), c.sizes) << c.name;
    EXPECT_EQ(chunk_flags(frames), c.flags) << c.name;
    if (frames.size() > 1) {
      EXPECT_EQ(frames[0].bytes[1], static_cast<char>(PeerLane::Output)) << c.name;
    }
    LaneBuffers buffers;
    const std::vector<std::string> got = decode_all(buffers, frames);
    EXPECT_EQ(got.back(), to_json(c.message)) << c.name;
    // The last chunk must release what the lane had collected, or the next message would be joined
    // to it.
    EXPECT_TRUE(buffers.held(PeerLane::Output).empty()) << c.name;
  }
  // JSON that fits in one frame is sent as a text message, not a binary one.
  EXPECT_FALSE(encode(json_of_size(65'536))[0].binary);
}

TEST(PeerFrames, ChunksOfTwoLanesInterleave) {
  const PeerMessage a = json_of_size(150'000);
  const PeerMessage b = output(std::string(140'000, 'b'));
  const PeerFrames fa = encode(a, PeerLane::Interactive);
  const PeerFrames fb = encode(b, PeerLane::Replication);
  ASSERT_EQ(fa.size(), 3u);
  ASSERT_EQ(fb.size(), 3u);
  // The order within each lane is kept and only the lanes are mixed. Lane a ends at the fifth
  // frame and lane b at the sixth, so just those two positions yield a message.
  const PeerFrames wire = {fa[0], fb[0], fb[1], fa[1], fa[2], fb[2]};
  LaneBuffers buffers;
  EXPECT_EQ(decode_all(buffers, wire), (std::vector<std::string>{"", "", "", "", to_json(a), to_json(b)}));
}

TEST(PeerFrames, MalformedChunksAreDroppedAndLogged) {
  log::Capture capture;
  LaneBuffers buffers;
  // 70,000 bytes make two chunks, so sending only the first leaves the Transfer lane in the middle
  // of a message.
  const PeerFrames first = encode(json_of_size(70'000), PeerLane::Transfer);
  EXPECT_EQ(decode_all(buffers, {first[0]}), std::vector<std::string>{""});
  const std::size_t held = buffers.held(PeerLane::Transfer).size();
  // The first bad frame has a full 3-byte header but names lane 5; the second ends after two
  // bytes, before its flags.
  const std::vector<std::string> got =
      decode_all(buffers, {{true, std::string("\xC2\x05\x03{}", 5)}, {true, std::string("\xC2\x02", 2)}});
  EXPECT_EQ(got, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(buffers.held(PeerLane::Transfer).size(), held);
  const std::string warning = "peer chunk frame has no valid header peer_id=\"" + kPeer.to_string() + "\"";
  EXPECT_EQ(capture.lines(), (std::vector<log::CapturedLine>{{log::Level::warn, "wendro_cluster::wire", warning},
                                                             {log::Level::warn, "wendro_cluster::wire", warning}}));
  // The message in progress is still whole.
  EXPECT_EQ(decode_all(buffers, {first[1]}), std::vector<std::string>{to_json(json_of_size(70'000))});
}

TEST(PeerFrames, OversizedMessageIsDroppedToItsLastChunk) {
  log::Capture capture(log::Level::warn);
  LaneBuffers buffers(100'000);  // a small limit in place of 256 MiB
  // 250,000 bytes make four chunks. The second would bring the lane to 131,072 bytes, over the
  // limit of 100,000, while the 90,000 bytes of the next message stay under it.
  const PeerMessage big = json_of_size(250'000);
  const PeerMessage next = json_of_size(90'000);
  const PeerFrames frames = encode(big, PeerLane::Replication);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(decode_all(buffers, frames), (std::vector<std::string>{"", "", "", ""}));
  EXPECT_TRUE(buffers.held(PeerLane::Replication).empty());
  // One warning for the whole message: the chunks that follow the one over the limit are skipped
  // silently until the last.
  EXPECT_EQ(capture.lines(),
            (std::vector<log::CapturedLine>{{log::Level::warn, "wendro_cluster::wire",
                                             "peer message over the size limit; dropping it peer_id=\"" +
                                                 kPeer.to_string() + "\" lane=3"}}));
  // The next message of that lane reads again.
  EXPECT_EQ(decode_all(buffers, encode(next, PeerLane::Replication)), (std::vector<std::string>{"", to_json(next)}));
}

TEST(PeerFrames, ShortAndOddBinaryMessages) {
  std::string input_head = "\xC1";
  for (auto b : kId.bytes()) input_head += static_cast<char>(b);
  std::string output_head = "\xC0";
  for (auto b : kId.bytes()) output_head += static_cast<char>(b);
  const std::string seq(8, '\0');
  struct Case {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // A length that runs past the end, bad UTF-8 in the connection id or a short header each yield
  // nothing. Ping needs 9 bytes, the form and a sequence number, so 8 are too few; of 12 bytes the
  // last three are ignored, and 0x0102 reads as 258.
  const Case cases[] = {
      {"input with n = 0", input_head + std::string("\0\0", 2) + "ab", to_json(input("", "ab"))},
      {"input with nothing after n", input_head + std::string("\0\0", 2), to_json(input("", ""))},
      {"input whose n runs past the end", input_head + std::string("\0\x05", 2) + "abc", ""},
      {"input shorter than its header", input_head + std::string("\0", 1), ""},
      {"input with a connection id not UTF-8", input_head + std::string("\0\x01\xFF", 3), ""},
      {"output shorter than its header", output_head + std::string(7, '\0'), ""},
      {"output with empty data", output_head + seq, to_json(output("", 0))},
      {"ping of 8 bytes", std::string("\xC3\0\0\0\0\0\0\x07", 8), ""},
      {"ping of 12 bytes", std::string("\xC3\0\0\0\0\0\0\x01\x02" "abc", 12), "ping 258"},
      {"pong", pong_frame(0xFFFF'FFFF'FFFF'FFFF), "pong 18446744073709551615"},
      {"unknown first byte", "\x7Fxyz", ""},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_one(c.bytes), c.expected) << c.name;
  EXPECT_EQ(ping_frame(258), std::string("\xC3\0\0\0\0\0\0\x01\x02", 9));
}

TEST(PeerFrames, OutputThatIsNotUtf8IsLoggedAndDropped) {
  log::Capture capture;
  std::string bytes = encode(output("ok"))[0].bytes;
  // "ok" fills payload bytes 0 and 1, so the added byte is at offset 2; the logged position counts
  // from the payload, not from the frame start.
  bytes += "\xFF";
  EXPECT_EQ(decode_one(bytes), "");
  EXPECT_EQ(capture.lines(),
            (std::vector<log::CapturedLine>{{log::Level::warn, "wendro_cluster::wire",
                                             "peer output frame payload is not UTF-8 peer_id=\"" + kPeer.to_string() +
                                                 "\" error=\"invalid UTF-8 at byte 2\""}}));
}

TEST(PeerFrames, TextThatIsNoPeerMessageIsAnError) {
  EXPECT_EQ(decode_one(R"({"type":"state_sync_mark"})", false), "error: missing field `mark`");
  EXPECT_EQ(decode_one(R"({"type":"state_sync_mark","mark":3})", false), R"({"type":"state_sync_mark","mark":3})");
  // JSON joined from chunks is read the same way.
  const PeerFrames frames = encode(json_of_size(70'000));
  PeerFrames broken = frames;
  // Only the closing brace of the joined JSON changes. The chunk headers stay valid, so the error
  // can appear only once the last chunk completes the text.
  broken[1].bytes.back() = ',';
  LaneBuffers buffers;
  // Only the prefix is compared, which leaves the wording of the JSON parser free to change.
  EXPECT_EQ(decode_all(buffers, broken).back().substr(0, 7), "error: ");
}

}  // namespace
}  // namespace wendro::cluster
