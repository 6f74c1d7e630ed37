// The session output stream: numbering, the ring's budget and reliable readers, replay and
// capped replay, the persistence hand-off and the in-band markers.
#include "daemon/session/output/stream.hpp"

#include <thread>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/session/output/pacing.hpp"

#include "tests/support/eventually.hpp"

namespace wendro::daemon::session {
namespace {
using namespace std::chrono_literals;

struct Stream : ::testing::Test {
  SessionOutput out;
  std::uint64_t publish(std::string data, std::optional<std::uint64_t> offset = std::nullopt) {
    return publish_output_chunk(out, std::move(data), offset);
  }
  OutputRing& ring() { return out.ring->ring; }
  std::size_t frames() { return ring().frames.size(); }
};

TEST_F(Stream, ChunksAreNumberedFromOneInRingAndBroadcastOrder) {
  auto live = out.output.subscribe();
  EXPECT_EQ(publish(resize_marker(80, 24)), 1u);
  EXPECT_EQ(publish("hello"), 2u);
  auto first = live.try_recv();
  ASSERT_TRUE(first.message);
  EXPECT_EQ(*first.message, (OutputChunk{1, "__WENDRO_RESIZE__:80x24"}));
  EXPECT_EQ(live.try_recv().message, (OutputChunk{2, "hello"}));
  EXPECT_EQ(ring().last_seq, 2u);
  EXPECT_EQ(ring().total_bytes, 23u + 5u);
}

TEST(StreamBase, AReattachedSessionContinuesAfterTheUnixMillisecond) {
  const std::uint64_t t = unix_time_ms();
  SessionOutput out(t);
  EXPECT_EQ(publish_output_chunk(out, "x"), t + 1);
  // A reader that saw the session before the restart is told to start over.
  EXPECT_EQ(std::get<Resync>(frames_after(out.ring->ring, 5)), Resync{t + 1});
  EXPECT_EQ(unix_time_ms(std::chrono::system_clock::time_point(-5s)), 1u);
}

TEST_F(Stream, MarkersAreNumberedButNeitherStatusNorBootstrapIsStored) {
  auto pending = std::make_shared<db::SharedPendingOutput>();
  pending->buffer.coalesce = true;
  auto wake = std::make_shared<WakeSignal>();
  {
    std::lock_guard lock(out.ring->mutex);
    attach_output_persistence(ring(), {pending, wake});
  }
  publish(resize_marker(100, 30), 7);
  EXPECT_FALSE(ring().last_output_at);
  publish(R"(__STATUS__:{"type":"session_killed"})");
  publish("__WENDRO_BOOTSTRAP__:{}");
  publish("__STATUS_");  // shorter than a marker: plain output
  EXPECT_TRUE(ring().last_output_at);
  EXPECT_EQ(frames(), 4u);
  const auto& p = pending->buffer;
  EXPECT_EQ(p.entries, (std::deque<std::string>{"__WENDRO_RESIZE__:100x30", "__STATUS_"}));
  EXPECT_EQ(p.last_seq, 4u);
  EXPECT_EQ(p.held_offset, 7u);
  EXPECT_FALSE(wake->pending());
  publish(std::string(65'535 - p.pending_bytes, 'a'));
  EXPECT_FALSE(wake->pending());  // 65,535 bytes wait: not yet
  publish("b");
  EXPECT_TRUE(wake->pending());
}

TEST_F(Stream, AnSdkSessionWakesItsWorkerAtFiftyLines) {
  auto pending = std::make_shared<db::SharedPendingOutput>();
  auto wake = std::make_shared<WakeSignal>();
  attach_output_persistence(ring(), {pending, wake});
  for (int i = 0; i < 49; ++i) publish("{}");
  EXPECT_FALSE(wake->pending());
  publish("{}");
  EXPECT_TRUE(wake->pending());
}

TEST_F(Stream, TheRingKeepsItsBudget) {
  for (int i = 0; i < 8'193; ++i) publish("x");
  EXPECT_EQ(frames(), 8'192u);
  EXPECT_EQ(oldest_available_seq(ring()), 2u);
  publish(std::string(5 * 1024 * 1024, 'y'));
  EXPECT_EQ(frames(), 0u);
  EXPECT_EQ(ring().total_bytes, 0u);
  EXPECT_EQ(oldest_available_seq(ring()), ring().last_seq + 1);
}

TEST_F(Stream, TheBroadcastHoldsNoMoreThanTheRingsBudget) {
  // 1,024 chunks of 64 KiB were held for every session, read or not: 64 MiB each.
  auto live = out.output.subscribe();
  const std::string chunk(64 * 1024, 'y');
  for (int i = 0; i < 100; ++i) publish(chunk);
  auto first = live.try_recv();
  ASSERT_EQ(first.kind, Broadcast<OutputChunk>::Received::Kind::lagged);
  EXPECT_EQ(first.skipped, 100u - kRingMaxBytes / chunk.size());
  auto next = live.try_recv();
  ASSERT_TRUE(next.message);
  EXPECT_EQ(next.message->seq, first.skipped + 1) << "the reader goes on with the oldest chunk still held";
  EXPECT_EQ(oldest_available_seq(ring()), next.message->seq) << "the ring keeps the same newest part, to repair the gap from";
}

TEST_F(Stream, AReliableReaderPinsTheRingUpToFourBudgets) {
  for (int i = 0; i < 10; ++i) publish("x");
  ReliableOutputReader reader(out.ring, Uuid::v4(), 10);
  for (int i = 0; i < 9'000; ++i) publish("x");
  // Over budget, only what the reader has consumed is dropped.
  EXPECT_EQ(frames(), 9'000u);
  EXPECT_EQ(oldest_available_seq(ring()), 11u);
  auto next = reader.receive(0ms);
  ASSERT_TRUE(next && next->chunk);
  EXPECT_EQ(next->chunk->seq, 11u);
  // The ring grows while the reader pins it, until it passes four budgets and is cut to one.
  std::size_t before = 0;
  do {
    before = frames();
    publish("x");
  } while (frames() > before);
  EXPECT_EQ(before, 4 * kRingMaxFrames);
  EXPECT_EQ(frames(), kRingMaxFrames);
  auto lost = reader.receive(0ms);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->chunk);
  EXPECT_EQ(lost->lost, oldest_available_seq(ring()) - 12);
  auto resumed = reader.receive(0ms);
  ASSERT_TRUE(resumed && resumed->chunk);
  EXPECT_EQ(resumed->chunk->seq, oldest_available_seq(ring()));
}

TEST_F(Stream, OnlyAReaderThatHoldsTheWriterAndIsABudgetBehindMakesItWait) {
  ring().max_frames = 4;
  ReliableOutputReader loses(out.ring, Uuid::v4(), 0);
  for (int i = 0; i < 6; ++i) publish("x");
  EXPECT_FALSE(writer_must_wait(ring())) << "a reader that may lose chunks never holds the writer";
  {
    ReliableOutputReader holds(out.ring, Uuid::v4(), 0, ReaderPace::hold_writer);
    EXPECT_TRUE(writer_must_wait(ring())) << "over budget, with the oldest frame still unread";
    while (holds.receive(0ms)) {
    }
    EXPECT_FALSE(writer_must_wait(ring())) << "caught up";
    publish("x");
    EXPECT_FALSE(writer_must_wait(ring())) << "behind within the budget, older frames pinned by the other reader";
    for (int i = 0; i < 2; ++i) publish("x");
    EXPECT_TRUE(writer_must_wait(ring())) << "behind while the other reader pins twice the budget";
    while (loses.receive(0ms)) {
    }
    EXPECT_FALSE(writer_must_wait(ring())) << "the oldest frame it needs is within the budget";
    for (int i = 0; i < 2; ++i) publish("x");
    EXPECT_TRUE(writer_must_wait(ring())) << "a budget of frames unread";
  }
  EXPECT_FALSE(writer_must_wait(ring())) << "the reader left";
}

TEST_F(Stream, AHeldWriterGoesOnOnceTheReaderCatchesUpOrLeaves) {
  ring().max_frames = 4;
  auto held_writer = [&](std::atomic<bool>& through) {
    return std::thread([&] {
      wait_for_reliable_readers(*out.ring);
      through = true;
    });
  };
  auto waiting = [&] {
    std::lock_guard lock(out.ring->mutex);
    return out.ring->waiting_writers == 1;
  };
  for (bool reader_leaves : {false, true}) {
    SCOPED_TRACE(reader_leaves ? "the reader leaves" : "the reader catches up");
    std::atomic<bool> through = false;
    auto reader = std::make_unique<ReliableOutputReader>(out.ring, Uuid::v4(), ring().last_seq, ReaderPace::hold_writer);
    for (int i = 0; i < 6; ++i) publish("x");
    auto writer = held_writer(through);
    EXPECT_TRUE(test_support::eventually(waiting, 30s, "the writer waiting"));
    EXPECT_FALSE(through);
    if (reader_leaves)
      reader.reset();
    else
      while (reader->receive(0ms)) {
      }
    writer.join();
    EXPECT_TRUE(through);
  }
}

// Two streams, each with a writer task held back by a reader that must see every chunk: the one
// whose reader catches up goes on; the other is neither released nor woken (its ring's signal
// stays quiet) until its own reader moves.
TEST(StreamPacing, AReaderOfOneStreamNeitherWakesNorHoldsAnotherStreamsWriter) {
  boost::asio::io_context io;
  auto run_until = [&](auto done) {
    const auto limit = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < limit) io.run_one_for(10ms);
    return done();
  };
  struct Held {
    SessionOutput out;
    std::unique_ptr<ReliableOutputReader> reader;
    bool through = false;
    std::size_t waiting() {
      std::lock_guard lock(out.ring->mutex);
      return out.ring->waiting_writers;
    }
  };
  Held slow, fast;
  for (Held* h : {&slow, &fast}) {
    h->out.ring->ring.max_frames = 4;
    h->reader = std::make_unique<ReliableOutputReader>(h->out.ring, Uuid::v4(), 0, ReaderPace::hold_writer);
    for (int i = 0; i < 6; ++i) publish_output_chunk(h->out, "x");
    auto writer = [](Held& held) -> boost::asio::awaitable<void> {
      co_await async_wait_for_reliable_readers(*held.out.ring);
      held.through = true;
    };
    boost::asio::co_spawn(io, writer(*h), boost::asio::detached);
  }
  ASSERT_TRUE(run_until([&] { return slow.waiting() == 1 && fast.waiting() == 1; }));

  auto slow_signal = slow.out.ring->writer_room.listen(io.get_executor());
  while (fast.reader->receive(0ms)) {
  }
  EXPECT_TRUE(run_until([&] { return fast.through; })) << "the caught-up stream's writer goes on";
  std::optional<bool> woken;
  auto watch = [&]() -> boost::asio::awaitable<void> {
    const auto deadline = std::chrono::steady_clock::now() + 50ms;
    woken = co_await slow_signal.wait(deadline);
  };
  boost::asio::co_spawn(io, watch(), boost::asio::detached);
  ASSERT_TRUE(run_until([&] { return woken.has_value(); }));
  EXPECT_FALSE(*woken) << "the other stream's waiters were woken";
  EXPECT_FALSE(slow.through);
  EXPECT_EQ(slow.waiting(), 1u);

  while (slow.reader->receive(0ms)) {
  }
  EXPECT_TRUE(run_until([&] { return slow.through; })) << "its own reader releases it";
}

TEST_F(Stream, AReliableReaderWaitsForTheNextChunk) {
  ReliableOutputReader reader(out.ring, Uuid::v4(), 0);
  EXPECT_FALSE(reader.receive(10ms));
  std::thread later([&] {
    // Published after the reader has begun to wait (the wait is what is tested): nothing
    // announces that it has, so real time passes first.
    std::this_thread::sleep_for(20ms);
    publish("late");
  });
  auto got = reader.receive(5s);
  later.join();
  ASSERT_TRUE(got && got->chunk);
  EXPECT_EQ(got->chunk->data, "late");
}

TEST_F(Stream, ReplayAnswersTheMissingFramesOrResync) {
  for (int i = 0; i < 8'200; ++i) publish("x");
  const std::uint64_t oldest = oldest_available_seq(ring());  // 9
  EXPECT_TRUE(std::get<std::vector<OutputChunk>>(frames_after(ring(), ring().last_seq)).empty());
  EXPECT_EQ(std::get<Resync>(frames_after(ring(), oldest - 2)), Resync{8'200});
  EXPECT_EQ(std::get<std::vector<OutputChunk>>(frames_after(ring(), oldest - 1)).size(), kRingMaxFrames);
  SessionOutput fresh;  // nothing published: nothing missing
  EXPECT_TRUE(std::get<std::vector<OutputChunk>>(frames_after(fresh.ring->ring, 0)).empty());
}

TEST_F(Stream, ACappedReplayRefusesOnceThenAnswersFromTheFloor) {
  publish("start");
  publish(std::string(65'536, 'a'));
  publish("b");
  auto refused = frames_after_capped(ring(), 1, 65'536);
  EXPECT_EQ(std::get<Resync>(refused), Resync{3});
  EXPECT_EQ(ring().resync_floor, 3u);
  publish("c");
  auto answered = frames_after_capped(ring(), 3, 65'536);
  EXPECT_EQ(std::get<std::vector<OutputChunk>>(answered), (std::vector<OutputChunk>{{4, "c"}}));
  EXPECT_FALSE(ring().resync_floor);
  EXPECT_EQ(std::get<std::vector<OutputChunk>>(frames_after_capped(ring(), 2, 65'536)).size(), 2u);
}

TEST(ResizeMarker, ParsesItsOwnFormOnly) {
  struct Case {
    std::string text;
    std::optional<TerminalSize> size;
  } cases[] = {
      {resize_marker(120, 40), TerminalSize{120, 40}},
      {"__WENDRO_RESIZE__:120x40@req-7 more", TerminalSize{120, 40}},
      {"__WENDRO_RESIZE__:+80x24", TerminalSize{80, 24}},
      {"__WENDRO_RESIZE__:0x0", TerminalSize{0, 0}},
      {"__WENDRO_RESIZE__:80 x 24", std::nullopt},
      {"__WENDRO_RESIZE__:80x70000", std::nullopt},
      {"__WENDRO_RESIZE__:80x", std::nullopt},
      {"__WENDRO_RESIZE__:-1x24", std::nullopt},
      {"__WENDRO_RESIZE__:80", std::nullopt},
      {"80x24", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_resize_marker(c.text), c.size) << c.text;
}

}  // namespace
}  // namespace wendro::daemon::session

namespace wendro::daemon::session {
namespace {

TEST(ResizeMarkerWithId, RoundTripsAndRefusesBadParts) {
  auto id = Uuid::v4();
  auto text = resize_marker_with_id(120, 40, id);
  EXPECT_EQ(parse_resize_marker_with_id(text), (ResizeMarker{{120, 40}, id}));
  EXPECT_EQ(parse_resize_marker_with_id("__WENDRO_RESIZE__:80x24"), (ResizeMarker{{80, 24}, std::nullopt}));
  for (std::string bad : {"__WENDRO_RESIZE__:x24", "__WENDRO_RESIZE__:80x", "__WENDRO_RESIZE__:70000x24",
                          "__WENDRO_RESIZE__:80x24@not-a-uuid", "__WENDRO_RESIZE__:", "80x24"})
    EXPECT_FALSE(parse_resize_marker_with_id(bad)) << bad;
}

TEST(TailLines, KeepsTheLast512) {
  std::vector<std::string> lines;
  for (int i = 0; i < 600; ++i) lines.push_back(std::to_string(i));
  auto tail = tail_lines(lines);
  ASSERT_EQ(tail.size(), 512u);
  EXPECT_EQ(tail.front(), "88");
  EXPECT_EQ(tail.back(), "599");
  EXPECT_EQ(tail_lines({"a", "b", "c"}).size(), 3u);
}

}  // namespace
}  // namespace wendro::daemon::session
