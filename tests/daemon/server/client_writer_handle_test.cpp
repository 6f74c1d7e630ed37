// A whole WebSocket message handed to the connection writer lands as the item the writer
// schedules by: texts through the filters, terminal output frames on their session's lane,
// everything else unchanged.
#include "daemon/server/ws/outbound/writer_handle.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon::server {
namespace {

// Builds the bytes by hand so the tests do not lean on the encoder: one type byte 0x01, the 16 id
// bytes, 8 sequence bytes, then the payload, which has no length field and runs to the end of the
// frame.
std::string output_frame(const Uuid& id, std::uint64_t seq, std::string_view payload) {
  std::string f(1, '\x01');
  f.append(reinterpret_cast<const char*>(id.bytes().data()), id.bytes().size());
  // Most significant byte first: 0x0102030405060708 is written as 01, 02 and so on to 08. The cast
  // keeps the low byte of each shifted value.
  for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((seq >> shift) & 0xff);
  f += payload;
  return f;
}

// The writer handle queues into a channel that no writer task drains, so each test can pop the
// item straight away and look at it.
class WriterHandle : public ::testing::Test {
 protected:
  // An empty result means the message was accepted but queued nothing, since a refused message
  // already fails the expectation inside.
  std::optional<WriterItem> send(WsFrame frame) {
    EXPECT_TRUE(queue_client_message(writer_, std::move(frame)));
    return channel_->try_pop();
  }
  std::shared_ptr<WriterChannel> channel_ = std::make_shared<WriterChannel>();
  ClientWriterHandle writer_{channel_};
};

TEST_F(WriterHandle, AnOutputFrameGoesToItsSessionWithItsSequence) {
  const Uuid id = Uuid::v4();
  auto item = send({WsFrame::Type::binary, output_frame(id, 0x0102030405060708ULL, "ls\r\n")});
  ASSERT_TRUE(item);
  const auto* out = std::get_if<WriterItem::SessionOutput>(&item->v);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->session_id, id);
  EXPECT_EQ(out->seq, 0x0102030405060708ULL);
  EXPECT_EQ(out->payload, "ls\r\n");
}

TEST_F(WriterHandle, OtherFramesAreSentUnchanged) {
  // A full header takes 1 + 16 + 8 = 25 bytes, so 24 leaves the sequence number without its last
  // byte and the frame cannot be read as session output.
  const std::string header_only = output_frame(Uuid::v4(), 1, "").substr(0, 24);  // one byte short
  const std::vector<WsFrame> frames = {{WsFrame::Type::binary, header_only},
                                       {WsFrame::Type::binary, "\x02" + std::string(30, 'x')},
                                       {WsFrame::Type::ping, "p"},
                                       {WsFrame::Type::close, ""}};
  for (const auto& f : frames) {
    auto item = send(f);
    ASSERT_TRUE(item);
    const auto* control = std::get_if<WriterItem::Control>(&item->v);
    ASSERT_NE(control, nullptr) << f.data.size();
    EXPECT_EQ(control->frame, f);
  }
}

TEST_F(WriterHandle, TextsPassTheFiltersAndAWithheldOneQueuesNothing) {
  // A filter returns the text to send in place of the one it got, or nothing to withhold it.
  writer_.add_filter([](std::string t) -> std::optional<std::string> {
    if (t == "secret") return std::nullopt;
    return t + "!";
  });
  auto item = send({WsFrame::Type::text, "hi"});
  ASSERT_TRUE(item);
  EXPECT_EQ(std::get<WriterItem::Text>(item->v).text, "hi!");
  // Withholding counts as success: the call inside send() must still return true while the channel
  // stays empty.
  EXPECT_FALSE(send({WsFrame::Type::text, "secret"}));
}

TEST_F(WriterHandle, AClosedWriterRefuses) {
  channel_->close();
  // Calls the function directly because send() expects success, and here the refusal itself is
  // under test.
  auto sent = queue_client_message(writer_, {WsFrame::Type::text, "late"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), kWriterClosed);
}

}  // namespace
}  // namespace wendro::daemon::server
