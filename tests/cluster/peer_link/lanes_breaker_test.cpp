// The lanes' delivery policies and the time-out breaker, without a connection.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "cluster/link/lanes/lanes.hpp"
#include "cluster/link/breakers/timeout_streak.hpp"
#include "protocol/peer_message/agent_replication.hpp"
#include "protocol/peer_message/announcements.hpp"
#include "protocol/peer_message/link.hpp"
#include "protocol/peer_message/streams.hpp"
#include "util/log/capture.hpp"

namespace wendro::cluster {
namespace {

using std::chrono::seconds;

// Travels on the Output lane under the lossy policy, while the rename below uses the Interactive
// lane and waits for room.
OutboundRef output() { return new_outbound_message(PeerMessage::make(peer_message::SessionOutput{Uuid(), 1, "x"})); }
OutboundRef rename() { return new_outbound_message(PeerMessage::make(peer_message::PeerRenameNode{"n"})); }

// Runs one send to its end on a private io_context: run() returns once the coroutine has finished,
// so get() does not wait. A send that waits for room blocks the calling test for that whole time.
// The policy is read first because the message is moved into the call.
LaneSendResult send(LinkLanes& lanes, OutboundRef m) {
  boost::asio::io_context io;
  auto policy = delivery_policy_of(m->message());
  auto f = boost::asio::co_spawn(io, lanes.send_on_lane(Uuid(), std::move(m), policy), boost::asio::use_future);
  io.run();
  return f.get();
}

TEST(LinkLanes, FullLaneOutcomesByPolicy) {
  log::Capture capture;
  LinkLanes lanes;
  // Fills the Output lane to its capacity of 256, so the next send is the first to find no room.
  for (int i = 0; i < 256; ++i) ASSERT_FALSE(send(lanes, output()).error);
  // Lossy: dropped with one DEBUG, reported as success.
  auto dropped = send(lanes, output());
  EXPECT_FALSE(dropped.error);
  EXPECT_TRUE(dropped.dropped);
  EXPECT_NE(capture.text().find("dropping lossy peer message: outbound channel full"), std::string::npos);
  // Critical on a full Replication lane: Full, never queued.
  auto summary = [] {
    return new_outbound_message(PeerMessage::make(peer_message::StateSyncMark{1}));
  };
  for (int i = 0; i < 256; ++i) ASSERT_FALSE(send(lanes, summary()).error);
  EXPECT_EQ(send(lanes, summary()).error, PeerSendError::Full);
  EXPECT_EQ(lanes.queued(PeerLane::Replication), 256u);
  // The writer takes the most urgent lane first.
  ASSERT_FALSE(send(lanes, rename()).error);
  // The rename was queued last, behind 256 output and 256 replication messages, yet it is popped
  // first. Output then goes ahead of Replication.
  PeerLane lane{};
  EXPECT_TRUE(lanes.pop(lane));
  EXPECT_EQ(lane, PeerLane::Interactive);
  EXPECT_TRUE(lanes.pop(lane));
  EXPECT_EQ(lane, PeerLane::Output);
  // Closed lanes refuse everything.
  lanes.close();
  EXPECT_EQ(send(lanes, rename()).error, PeerSendError::Closed);
}

// A message built as it is queued: built only when its lane has room, a full lane giving the
// kind's outcome at once (nothing built), closed lanes refusing before any building.
TEST(LinkLanes, ABuiltMessageIsMadeOnlyWhenItsLaneHasRoom) {
  using K = PeerMessageKind;
  const auto announce = [] { return PeerMessage::make(peer_message::SessionOwnershipAnnounce{}); };
  const auto mark = [] { return PeerMessage::make(peer_message::StateSyncMark{1}); };
  const auto rename_message = [] { return PeerMessage::make(peer_message::PeerRenameNode{"n"}); };
  // The two last fields are the outcome on a full lane. A lossy kind reports no error but sets
  // dropped, and the other two report an error and leave dropped false.
  struct Case {
    K kind;
    std::function<PeerMessage()> make;
    std::optional<PeerSendError> when_full;
    bool dropped;
  } cases[] = {
      {K::SessionOwnershipAnnounce, announce, std::nullopt, true},
      {K::StateSyncMark, mark, PeerSendError::Full, false},
      {K::PeerRenameNode, rename_message, PeerSendError::TimedOut, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    LinkLanes lanes;
    int built = 0;
    // Counts its calls, so comparing the count with the queue length shows whether a refused push
    // still built a message.
    const std::function<PeerMessage()> build = [&] {
      ++built;
      return c.make();
    };
    const PeerLane lane = peer_message_lane(c.kind, 0);
    // Fills the lane from the capacity table, so the case holds whatever size the lane has.
    for (std::size_t i = 0; i < kPeerLaneCapacity[static_cast<std::size_t>(lane)]; ++i)
      ASSERT_FALSE(lanes.push_built(Uuid(), c.kind, build).error);
    EXPECT_EQ(lanes.queued(lane), static_cast<std::size_t>(built));
    const auto full = lanes.push_built(Uuid(), c.kind, build);
    EXPECT_EQ(full.error, c.when_full);
    EXPECT_EQ(full.dropped, c.dropped);
    EXPECT_EQ(lanes.queued(lane), static_cast<std::size_t>(built)) << "nothing built for a full lane";
    PeerLane popped{};
    // Frees one place before the lanes are closed. The refusal that follows can then come only
    // from closing, not from a full lane.
    ASSERT_TRUE(lanes.pop(popped));
    EXPECT_EQ(popped, lane);
    lanes.close();
    EXPECT_EQ(lanes.push_built(Uuid(), c.kind, build).error, PeerSendError::Closed);
    // One message was popped and none was added: a lane filled with 256 now holds 255.
    EXPECT_EQ(lanes.queued(lane), static_cast<std::size_t>(built) - 1);
  }
}

TEST(LinkLanes, AwaitableWaitsEightSecondsOnAFullLane) {
  LinkLanes lanes;
  for (int i = 0; i < 256; ++i) ASSERT_FALSE(send(lanes, rename()).error);
  const auto start = std::chrono::steady_clock::now();
  // This waits in real time, so the test takes about as long as the awaitable limit. The two
  // seconds above it allow for a slow host.
  EXPECT_EQ(send(lanes, rename()).error, PeerSendError::TimedOut);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, kAwaitableWait);
  EXPECT_LT(waited, kAwaitableWait + seconds(2));
}

TEST(LinkLanes, AwaitableGetsRoomWhenTheWriterTakesOne) {
  LinkLanes lanes;
  for (int i = 0; i < 256; ++i) ASSERT_FALSE(send(lanes, rename()).error);
  boost::asio::io_context io;
  // The coroutine does not start until io.run() below. That call blocks this thread, so the pop
  // has to come from a second one.
  auto f = boost::asio::co_spawn(io, lanes.send_on_lane(Uuid(), rename(), DeliveryPolicy::Awaitable), boost::asio::use_future);
  std::thread writer([&] {
    // The sender must be waiting for room before the writer takes one; nothing announces that it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PeerLane lane{};
    lanes.pop(lane);
  });
  io.run();
  writer.join();
  EXPECT_FALSE(f.get().error);
}

// Timeouts come 8 s apart. The sixth normally ends the link, but it is held when the host itself
// stalled long enough during the streak, since the peer may then not be at fault.
TEST(TimeoutStreak, SixthTimeoutDisconnectsUnlessTheHostStalled) {
  const auto t0 = std::chrono::steady_clock::now();
  struct Case {
    const char* name;
    std::chrono::steady_clock::duration stall_growth;
    StreakVerdict::Kind sixth;
  };
  const Case cases[] = {
      {"no stall", {}, StreakVerdict::Kind::Disconnect},
      {"4 s of stall", seconds(4), StreakVerdict::Kind::Disconnect},
      {"5 s of stall", seconds(5), StreakVerdict::Kind::Held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeoutStreak streak;
    for (int i = 1; i <= 5; ++i) {
      // The last argument is a running total of host stall, not the stall of one step. It stays at
      // 100 s here, so the first five calls add none.
      auto v = count_timeout(streak, i == 1, t0 + seconds(8 * i), seconds(100));
      EXPECT_EQ(v.kind, StreakVerdict::Kind::Counting);
      EXPECT_EQ(v.consecutive, static_cast<std::uint32_t>(i));
    }
    // Only growth since the streak began matters: 104 s against 100 s still disconnects, while 105
    // s holds.
    auto sixth = count_timeout(streak, false, t0 + seconds(48), seconds(100) + c.stall_growth);
    EXPECT_EQ(sixth.kind, c.sixth);
    if (c.sixth == StreakVerdict::Kind::Held) {
      // The streak runs from the first timeout at 8 s to the sixth at 48 s, which makes 40 s. The
      // stall grew from 100 s to 105 s.
      EXPECT_EQ(sixth.streak_wall, seconds(40));
      EXPECT_EQ(sixth.host_stall, seconds(5));
      // Held restarts the count: six more are needed.
      EXPECT_EQ(streak.consecutive, 0u);
      EXPECT_EQ(count_timeout(streak, false, t0 + seconds(56), seconds(105)).consecutive, 1u);
    }
  }
}

}  // namespace
}  // namespace wendro::cluster
