#include <deque>

#include <gtest/gtest.h>

#include "util/chunked/frames.hpp"
#include "util/chunked/reassembly.hpp"
#include "util/log/capture.hpp"

namespace wendro::chunked {
namespace {

using Kind = WsMessage::Kind;

// A link that replays a fixed list of messages, then ends.
struct ScriptedLink : WsMessageSource {
  std::deque<WsMessage> items;
  WsPoll poll_next() override {
    if (items.empty()) return WsEnd{};
    WsMessage m = std::move(items.front());
    items.pop_front();
    return m;
  }
};

WsMessage text(std::string s) { return {Kind::text, std::move(s)}; }
WsMessage binary(std::string s) { return {Kind::binary, std::move(s)}; }
WsMessage chunk(std::uint32_t id, bool last, std::string_view piece) { return binary(encode_chunk_frame(id, last, piece)); }

OutputPartBuffer::Session session_of(std::uint8_t b) {
  OutputPartBuffer::Session s;
  s.fill(b);
  return s;
}
WsMessage output(std::uint8_t session, std::uint64_t seq, bool part, std::string_view bytes) {
  std::string_view slices[] = {bytes};
  return binary(encode_output_frame_pieces(session_of(session), seq, part, slices));
}

class Reassembly : public ::testing::Test {
 protected:
  // Every message the reader delivers until the link ends.
  std::vector<WsMessage> read_all(std::size_t max = kMaxChunkedMessage) {
    ChunkedServerReader reader(link_, max);
    std::vector<WsMessage> out;
    for (;;) {
      WsPoll p = reader.poll_next();
      if (std::holds_alternative<WsEnd>(p)) return out;
      out.push_back(std::get<WsMessage>(p));
    }
  }
  std::vector<std::string> logs() const { return log_.messages(); }

  ScriptedLink link_;
  log::Capture log_;
};

TEST_F(Reassembly, ChunksBecomeOneTextMessageAndTextPassesThrough) {
  link_.items = {chunk(7, false, "he"), text("plain"), chunk(7, false, "ll"), chunk(7, true, "o"), {Kind::ping, "p"}};
  EXPECT_EQ(read_all(), (std::vector<WsMessage>{text("plain"), text("hello"), {Kind::ping, "p"}}));
}

TEST_F(Reassembly, InterleavedStreamsCompleteOnTheirOwnLastPiece) {
  link_.items = {chunk(1, false, "a1"), chunk(2, false, "b1"), chunk(2, true, "b2"), chunk(1, true, "a2")};
  EXPECT_EQ(read_all(), (std::vector<WsMessage>{text("b1b2"), text("a1a2")}));
}

TEST_F(Reassembly, SeventeenthStreamIsDroppedWhole) {
  for (std::uint32_t id = 0; id < 17; ++id) link_.items.push_back(chunk(id, false, "x"));
  for (std::uint32_t id = 0; id < 16; ++id) link_.items.push_back(chunk(id, true, "y"));
  // The dropped stream's last piece ends it; the id then starts a new message.
  link_.items.push_back(chunk(16, true, "tail"));
  link_.items.push_back(chunk(16, true, "fresh"));
  auto got = read_all();
  ASSERT_EQ(got.size(), 17u);
  EXPECT_EQ(got.back(), text("fresh"));
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_NE(logs()[0].find("too many chunked messages in flight"), std::string::npos);
}

TEST_F(Reassembly, SizeLimitDropsTheWholeMessageAndTheIdStartsAgain) {
  // Limit 6: stream 3 reaches exactly 6 bytes, then one more byte drops it; its remaining
  // pieces up to its last are passed over, and only then does the id start a new message. A
  // message of exactly the limit completes.
  link_.items = {chunk(3, false, "12345"), chunk(3, false, "6"), chunk(3, false, "7"), chunk(3, false, "{\"x\":1}"),
                 chunk(3, true, "ab"),     chunk(4, true, "123456"), chunk(3, true, "new")};
  EXPECT_EQ(read_all(6), (std::vector<WsMessage>{text("123456"), text("new")}));
  ASSERT_EQ(logs().size(), 1u);
  EXPECT_NE(logs()[0].find("chunked message exceeds the size limit"), std::string::npos);
}

TEST_F(Reassembly, NonUtf8AndShortFrames) {
  link_.items = {chunk(1, true, "\xff\xfe"), binary(std::string("\x04\0\0\0", 4) + "\x01")};
  EXPECT_TRUE(read_all().empty());
  ASSERT_EQ(logs().size(), 1u);  // the 5-byte frame leaves no line
  EXPECT_NE(logs()[0].find("not UTF-8"), std::string::npos);
}

TEST_F(Reassembly, OutputPartsJoinTheMatchingOutputFrame) {
  link_.items = {output(1, 9, true, "ab"), output(1, 9, true, "cd"), output(1, 9, false, "ef"),
                 output(2, 5, true, "zz"), output(2, 6, false, "new"), output(3, 1, false, "alone"),
                 binary(std::string("\x01short"))};
  auto got = read_all();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(decode_output_frame(got[0].data)->bytes, "abcdef");
  EXPECT_EQ(got[1], output(2, 6, false, "new"));
  EXPECT_EQ(got[2], output(3, 1, false, "alone"));
  EXPECT_EQ(got[3], binary("\x01short"));  // malformed output frames pass as they came
}

TEST_F(Reassembly, StoredOutputPartsAreBounded) {
  // Parts past the size limit are dropped: the output frame arrives alone, and the session's
  // next output joins normally again.
  link_.items = {output(1, 1, true, "abcde"), output(1, 1, true, "fghij"), output(1, 1, true, "k"),
                 output(1, 1, false, "end"), output(1, 2, true, "ab"), output(1, 2, false, "cd")};
  auto got = read_all(8);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], output(1, 1, false, "end"));
  EXPECT_EQ(decode_output_frame(got[1].data)->bytes, "abcd");
  EXPECT_EQ(logs().size(), 1u);

  // Parts of one session more than the buffer holds evict the oldest session's parts.
  for (std::uint8_t s = 0; s <= kMaxOutputPartSessions; ++s) link_.items.push_back(output(s, 1, true, "p"));
  link_.items.push_back(output(0, 1, false, "x"));
  link_.items.push_back(output(1, 1, false, "x"));
  got = read_all();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], output(0, 1, false, "x"));
  EXPECT_EQ(decode_output_frame(got[1].data)->bytes, "px");
}

TEST(ChunkAssemblerTest, EndAndErrorsOfTheInnerStreamPassUnchanged) {
  struct Failing : WsMessageSource {
    int n = 0;
    WsPoll poll_next() override { return n++ == 0 ? WsPoll(WsNotReady{}) : WsPoll(Error("reset")); }
  } inner;
  ChunkedServerReader reader(inner);
  EXPECT_TRUE(std::holds_alternative<WsNotReady>(reader.poll_next()));
  EXPECT_EQ(std::get<Error>(reader.poll_next()).message(), "reset");
}

}  // namespace
}  // namespace wendro::chunked
