// The writer's choice of frames: probes first, texts whole or chunked, terminal output
// coalesced or split, slow sessions dropped with one resync, and the window's stall rules.
#include "daemon/server/ws/outbound/scheduler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "protocol/server_message/binary_frame.hpp"
#include "util/chunked/reassembly.hpp"

namespace wendro::daemon::server {
namespace {
using namespace std::chrono_literals;

const Uuid kSession = *Uuid::parse("11111111-2222-4333-8444-555555555555");

WriterItem output(std::uint64_t seq, std::size_t bytes, char fill = 'x') {
  return WriterItem{WriterItem::SessionOutput{kSession, seq, std::string(bytes, fill)}};
}
WriterItem text(std::string t) { return WriterItem{WriterItem::Text{std::move(t)}}; }

// Every frame the scheduler gives at `now`, until it gives none.
std::vector<OutFrame> drain(OutboundScheduler& s, Instant now) {
  std::vector<OutFrame> out;
  while (auto f = s.next_frame(now)) out.push_back(std::move(*f));
  return out;
}

TEST(OutboundScheduler, EmptyPingBecomesTheFirstProbe) {
  Instant t0 = Clock::now();
  OutboundScheduler s(t0);
  s.enqueue(WriterItem{WriterItem::Control{WsFrame{WsFrame::Type::ping, {}}}});
  auto f = s.next_frame(t0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->frame.type, WsFrame::Type::ping);
  EXPECT_EQ(f->frame.data, std::string("\xC2\0\0\0\0\0\0\0\0", 9));
  EXPECT_EQ(s.window().probes.size(), 1u);
}

TEST(OutboundScheduler, TextsUpToOneFrameGoWholeLongerOnesAsChunks) {
  Instant t0 = Clock::now();
  for (std::size_t size : {kMaxTextFrame, kMaxTextFrame + 1, std::size_t{100000}}) {
    OutboundScheduler s(t0);
    std::string body(size, 'a');
    body.front() = '"';
    body.back() = '"';
    s.enqueue(text(body));
    // Acknowledgement pings may come between chunks; only the chunks matter here.
    chunked::ChunkAssembler assembler;
    std::string whole;
    int chunks = 0, texts = 0;
    for (int round = 0; round < 100 && whole.empty(); ++round) {
      for (auto& f : drain(s, t0)) {
        if (f.frame.type == WsFrame::Type::text) {
          ++texts;
          whole = f.frame.data;
        } else if (f.frame.type == WsFrame::Type::binary) {
          auto decoded = decode_binary_frame(f.frame.data);
          ASSERT_TRUE(decoded);
          auto& c = std::get<BinaryFrame::Chunk>(decoded->v);
          if (chunks == 0) {
            EXPECT_EQ(c.piece.size(), 8192u);  // a quarter of the starting window
          }
          ++chunks;
          auto pushed = assembler.add_chunk(c.stream_id, c.last, c.piece);
          if (auto* done = std::get_if<chunked::ChunkComplete>(&pushed)) {
            whole = done->bytes;
          }
        }
      }
      // The client's acknowledgement of everything so far.
      s.enqueue(WriterItem{WriterItem::Pong{encode_link_ping({LinkPing::Kind::BulkBytes, s.window().bytes_sent}), t0}});
    }
    EXPECT_EQ(whole, body) << size;
    EXPECT_EQ(texts, size <= kMaxTextFrame ? 1 : 0) << size;
    EXPECT_EQ(chunks > 0, size > kMaxTextFrame) << size;
  }
}

TEST(OutboundScheduler, OutputIsCoalescedAndLongOutputSplitIntoParts) {
  Instant t0 = Clock::now();
  {
    OutboundScheduler s(t0);
    for (std::uint64_t seq : {1, 2, 3}) s.enqueue(output(seq, 100));
    auto frames = drain(s, t0);
    ASSERT_EQ(frames.size(), 1u);
    auto decoded = decode_binary_frame(frames[0].frame.data);
    auto& o = std::get<BinaryFrame::Output>(decoded->v);
    EXPECT_EQ(o.seq, 3u);
    EXPECT_EQ(o.payload.size(), 300u);
  }
  {
    OutboundScheduler s(t0);
    s.enqueue(output(9, 20000));
    std::vector<std::pair<bool, std::size_t>> outputs;  // (part, bytes)
    for (auto& f : drain(s, t0)) {
      if (f.frame.type != WsFrame::Type::binary) continue;  // acknowledgement requests
      auto decoded = decode_binary_frame(f.frame.data);
      if (auto* part = std::get_if<BinaryFrame::OutputPart>(&decoded->v)) {
        EXPECT_EQ(part->seq, 9u);
        outputs.emplace_back(true, part->payload.size());
      } else {
        auto& o = std::get<BinaryFrame::Output>(decoded->v);
        EXPECT_EQ(o.seq, 9u);
        outputs.emplace_back(false, o.payload.size());
      }
    }
    std::vector<std::pair<bool, std::size_t>> expected{{true, 8192}, {true, 8192}, {false, 3616}};
    EXPECT_EQ(outputs, expected);
  }
}

// An agent session's chunks are whole JSON lines: joined in one frame they could not be told apart.
TEST(OutboundScheduler, ChunksKeptApartGoOneToAFrame) {
  Instant t0 = Clock::now();
  OutboundScheduler s(t0);
  s.enqueue(output(1, 100));
  for (std::uint64_t seq : {2, 3}) s.enqueue(WriterItem{WriterItem::SessionOutput{kSession, seq, "{}", true}});
  s.enqueue(output(4, 100));
  std::vector<std::pair<std::uint64_t, std::size_t>> got;  // (seq, bytes)
  for (auto& f : drain(s, t0)) {
    auto decoded = decode_binary_frame(f.frame.data);
    auto& o = std::get<BinaryFrame::Output>(decoded->v);
    got.emplace_back(o.seq, o.payload.size());
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> expected{{1, 100}, {2, 2}, {3, 2}, {4, 100}};
  EXPECT_EQ(got, expected);
}

TEST(OutboundScheduler, ASessionTooFarBehindLosesItsOutputOnceUntilResync) {
  Instant t0 = Clock::now();
  OutboundScheduler s(t0);
  std::vector<ResyncNotice> notices;
  for (std::uint64_t seq = 1; seq <= 40; ++seq) {
    if (seq == 5) s.enqueue(WriterItem{WriterItem::SessionText{kSession, R"({"type":"x"})"}});
    if (auto n = s.enqueue(output(seq, 32768))) notices.push_back(*n);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].last_seq, 33u);  // the 33rd chunk passed 1 MiB
  auto frames = drain(s, t0);
  ASSERT_EQ(frames.size(), 1u);  // only the session's text is left
  EXPECT_EQ(frames[0].frame.data, R"({"type":"x"})");
  EXPECT_EQ(s.queued_bytes(), 0u);
  s.enqueue(WriterItem{WriterItem::SessionResync{kSession, R"({"type":"resync_required"})"}});
  s.enqueue(output(41, 10));
  auto after = drain(s, t0);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].frame.data, R"({"type":"resync_required"})");
  EXPECT_EQ(after[1].frame.type, WsFrame::Type::binary);
}

// What producers pace themselves on: the terminal output queued, the session's texts aside.
TEST(OutboundScheduler, TheOutputCountLeavesTheSessionsTextsOut) {
  Instant t0 = Clock::now();
  OutboundScheduler s(t0);
  s.enqueue(output(1, 5000));
  s.enqueue(WriterItem{WriterItem::SessionText{kSession, std::string(100000, 't')}});
  s.enqueue(output(2, 3000));
  EXPECT_EQ(s.queued_bytes(), 108000u);
  EXPECT_EQ(s.queued_output_bytes(), 8000u);
  ASSERT_TRUE(s.next_frame(t0));  // chunk 1, up to the text
  EXPECT_EQ(s.queued_output_bytes(), 3000u);
  s.drop_all_session_output();
  EXPECT_EQ(s.queued_output_bytes(), 0u);
  EXPECT_EQ(s.queued_bytes(), 100000u);
}

// A chunk whose first parts are on the wire is finished even when the session's backlog is
// dropped: the client would join its parts to whatever output came next.
TEST(OutboundScheduler, ADropKeepsTheRestOfAChunkAlreadyPartlySent) {
  Instant t0 = Clock::now();
  OutboundScheduler s(t0);
  s.enqueue(output(1, 20000, 'a'));
  auto first = s.next_frame(t0);
  ASSERT_TRUE(first);
  auto decoded = decode_binary_frame(first->frame.data);
  ASSERT_TRUE(std::holds_alternative<BinaryFrame::OutputPart>(decoded->v));
  std::optional<ResyncNotice> notice;
  for (std::uint64_t seq = 2; !notice && seq < 100; ++seq) notice = s.enqueue(output(seq, 32768, 'b'));
  ASSERT_TRUE(notice);
  EXPECT_EQ(s.queued_bytes(), 20000u - 8192u);
  std::size_t rest = 0;
  bool ended = false;
  for (int round = 0; round < 10 && !ended; ++round) {
    for (auto& f : drain(s, t0)) {
      if (f.frame.type != WsFrame::Type::binary) continue;
      auto d = decode_binary_frame(f.frame.data);
      ASSERT_TRUE(d);
      if (auto* part = std::get_if<BinaryFrame::OutputPart>(&d->v)) {
        EXPECT_EQ(part->seq, 1u);
        rest += part->payload.size();
      } else {
        auto& o = std::get<BinaryFrame::Output>(d->v);
        EXPECT_EQ(o.seq, 1u);
        EXPECT_EQ(o.payload, std::string(o.payload.size(), 'a'));
        rest += o.payload.size();
        ended = true;
      }
    }
    s.enqueue(WriterItem{WriterItem::Pong{encode_link_ping({LinkPing::Kind::BulkBytes, s.window().bytes_sent}), t0}});
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(rest, 20000u - 8192u);
  EXPECT_EQ(s.queued_bytes(), 0u);
}

TEST(OutboundScheduler, TheOldestTextIsDroppedPastTheEntryCap) {
  Instant t0 = Clock::now();
  OutboundScheduler s(t0);
  for (std::size_t i = 0; i <= kMaxGeneralEntries; ++i) s.enqueue(text(std::to_string(i)));
  EXPECT_EQ(s.general_entries(), kMaxGeneralEntries);
  auto first = s.next_frame(t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frame.data, "1");
}

TEST(OutboundScheduler, AStalledWindowHalvesThenSwitchesOffForASilentClient) {
  Instant t0 = Clock::now();
  OutboundScheduler s(t0);
  for (std::uint64_t seq = 1; seq <= 20; ++seq) s.enqueue(output(seq, 8192));
  drain(s, t0);
  auto& w = s.window();
  EXPECT_GE(w.in_flight(), w.window);
  auto deadline = s.stall_deadline();
  ASSERT_TRUE(deadline);
  EXPECT_EQ(*deadline - t0, 3s);  // no round trip known yet: the 3-second floor
  s.on_stall(*deadline);
  EXPECT_EQ(w.window, 16384u);
  EXPECT_EQ(w.in_flight(), 0u);
  // Past the 10-second grace with no pong ever, pacing stops.
  drain(s, t0 + 11s);
  s.on_stall(t0 + 20s);
  EXPECT_FALSE(w.enabled);
  EXPECT_EQ(s.session_backlog_limit(), 4u << 20);
}

// Small replies sent one at a time while an acknowledgement request is out (a client asking
// and being answered): the request covers them, so they ask again only once a quarter of the
// window more has gone since it, not one request per reply.
TEST(OutboundScheduler, RepliesBehindAnOutstandingAckRequestDoNotAskAgain) {
  Instant t0 = Clock::now();
  OutboundScheduler s(t0);
  const std::string reply(24, 'r');
  std::vector<std::uint64_t> asked;  // the offsets the requests carried
  for (int i = 0; i < 1000; ++i) {
    s.enqueue(text(reply));
    for (auto& f : drain(s, t0)) {
      if (f.frame.type != WsFrame::Type::ping) continue;
      auto ping = decode_link_ping(f.frame.data);
      ASSERT_TRUE(ping);
      if (ping->kind == LinkPing::Kind::BulkBytes) asked.push_back(ping->value);
    }
  }
  // 24,000 bytes with no echo: a request at the first quarter window (8,192 bytes) and one
  // more a quarter window after it.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], 8208u);
  EXPECT_EQ(asked[1], 16416u);
  // The first echo acknowledges what it covered; the replies after it are still in flight.
  s.enqueue(WriterItem{WriterItem::Pong{encode_link_ping({LinkPing::Kind::BulkBytes, asked[0]}), t0 + 1ms}});
  EXPECT_EQ(s.window().in_flight(), 24000u - 8208u);
  EXPECT_FALSE(s.ack_request_due());
}

TEST(DeliveryWindow, AStaleAcknowledgementChangesNothingButPongsSeen) {
  Instant t0 = Clock::now();
  DeliveryWindow w(t0);
  w.bytes_sent = 10000;
  w.ack_requests.push_back({t0, 5000, false});
  w.on_pong(encode_link_ping({LinkPing::Kind::BulkBytes, 4000}), t0 + 10ms);
  EXPECT_TRUE(w.pongs_seen);
  EXPECT_EQ(w.bytes_acked, 0u);
  EXPECT_EQ(w.ack_requests.size(), 1u);
  w.on_pong(encode_link_ping({LinkPing::Kind::BulkBytes, 5000}), t0 + 20ms);
  EXPECT_EQ(w.bytes_acked, 5000u);
  EXPECT_TRUE(w.ack_requests.empty());
}

}  // namespace
}  // namespace wendro::daemon::server

namespace wendro::daemon::server {
namespace {

// A receipt is settled written once the text's last frame is taken, dropped when the text is
// discarded (the oldest of a full general lane) or left behind by a writer that ends.
TEST(OutboundScheduler, ReceiptsTellWrittenFromDropped) {
  // One waiter per receipt on one context that outlives them all.
  boost::asio::io_context io;
  std::vector<std::unique_ptr<std::optional<Delivery>>> seen;
  auto watch = [&](const std::shared_ptr<DeliveryReceipt>& r) {
    seen.push_back(std::make_unique<std::optional<Delivery>>());
    auto* slot = seen.back().get();
    boost::asio::co_spawn(io, [r, slot]() -> boost::asio::awaitable<void> { *slot = co_await r->wait(); }, boost::asio::detached);
    return slot;
  };
  auto settle = [&] {
    io.restart();
    io.run_for(std::chrono::milliseconds(20));
  };
  Instant t0 = Clock::now();
  auto small = std::make_shared<DeliveryReceipt>();
  auto chunked = std::make_shared<DeliveryReceipt>();
  auto left = std::make_shared<DeliveryReceipt>();
  auto* small_seen = watch(small);
  auto* chunked_seen = watch(chunked);
  auto* left_seen = watch(left);
  {
    OutboundScheduler s(t0);
    s.enqueue(WriterItem{WriterItem::ReceiptText{"{}", ReceiptHold(small)}});
    s.enqueue(WriterItem{WriterItem::ReceiptText{std::string(kMaxTextFrame + 100, 'x'), ReceiptHold(chunked)}});  // within the start window
    ASSERT_TRUE(s.next_frame(t0));
    settle();
    EXPECT_EQ(*small_seen, Delivery::written);
    ASSERT_TRUE(s.next_frame(t0));  // the first piece of the long text
    settle();
    EXPECT_FALSE(*chunked_seen);
    for (int round = 0; round < 100; ++round) drain(s, t0);  // acknowledgement pings come between chunks
    settle();
    EXPECT_EQ(*chunked_seen, Delivery::written);
    s.enqueue(WriterItem{WriterItem::ReceiptText{"{}", ReceiptHold(left)}});
  }
  settle();
  EXPECT_EQ(*left_seen, Delivery::dropped);

  OutboundScheduler s(t0);
  auto oldest = std::make_shared<DeliveryReceipt>();
  auto* oldest_seen = watch(oldest);
  s.enqueue(WriterItem{WriterItem::ReceiptText{"{}", ReceiptHold(oldest)}});
  for (std::size_t i = 0; i < kMaxGeneralEntries; ++i) s.enqueue(text("{}"));
  settle();
  EXPECT_EQ(*oldest_seen, Delivery::dropped);
}

}  // namespace
}  // namespace wendro::daemon::server
