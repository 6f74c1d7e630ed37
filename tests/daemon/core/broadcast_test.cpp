/*
 * Checks a channel that hands each sent message to all current subscribers, each reading at its
 * own pace through try_recv. A receiver that falls behind the bound first gets `lagged` with the
 * number it missed, then the messages still held. Wakers tell a receiver about sends and the close
 * without polling.
 */
#include "daemon/core/broadcast.hpp"

#include <gtest/gtest.h>

namespace wendro::daemon {
namespace {

using Kind = Broadcast<int>::Received::Kind;

TEST(Broadcast, EverySubscriberSeesLaterMessagesAndLaggersAreTold) {
  Broadcast<int> ch("test", 3);
  EXPECT_EQ(ch.send(0), 0u) << "a send without subscribers is not an error";
  auto fast = ch.subscribe();
  auto slow = ch.subscribe();
  EXPECT_EQ(fast.try_recv().kind, Kind::empty) << "a subscriber does not see earlier messages";
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(ch.send(i), 2u);
    auto r = fast.try_recv();
    ASSERT_EQ(r.kind, Kind::message);
    EXPECT_EQ(*r.message, i);
  }
  // Three messages are kept and five were sent, so 1 and 2 are gone: skipped is 2, and reading
  // goes on with 3.
  auto lag = slow.try_recv();
  EXPECT_EQ(lag.kind, Kind::lagged);
  EXPECT_EQ(lag.skipped, 2u);
  EXPECT_EQ(slow.channel_name(), "test");
  for (int want : {3, 4, 5}) EXPECT_EQ(*slow.try_recv().message, want);
  ch.close();
  EXPECT_EQ(slow.try_recv().kind, Kind::closed);
  // Both receivers still exist, but a closed channel delivers to nobody and reports 0.
  EXPECT_EQ(ch.send(6), 0u);
}

TEST(Broadcast, ABoundByBytesDropsTheOldestButKeepsTheNewest) {
  // Holds up to 100 messages and 10 bytes, measured by the given function; only the byte bound is
  // reached here.
  Broadcast<std::string> ch("test", 100, 10, [](const std::string& s) { return s.size(); });
  auto rx = ch.subscribe();
  for (const char* m : {"aaaa", "bbbb", "cccc"}) ch.send(m);  // 12 bytes: the first goes
  auto lag = rx.try_recv();
  EXPECT_EQ(lag.kind, Broadcast<std::string>::Received::Kind::lagged);
  EXPECT_EQ(lag.skipped, 1u);
  EXPECT_EQ(*rx.try_recv().message, "bbbb");
  ch.send(std::string(50, 'x'));  // larger than the bound alone: held by itself
  EXPECT_EQ(rx.try_recv().skipped, 1u) << "cccc went to make room";
  EXPECT_EQ(rx.try_recv().message->size(), 50u);
  ch.send("dd");
  EXPECT_EQ(*rx.try_recv().message, "dd") << "the big one went, the new one is read";
}

TEST(Broadcast, AWakerHearsEverySendAndTheCloseUntilItsReceiverGoes) {
  Broadcast<int> ch("test", 3);
  int woken = 0;
  {
    auto rx = ch.subscribe();
    rx.set_waker([&] { ++woken; });
    ch.send(1);
    ch.send(2);
    auto moved = std::move(rx);  // the waker stays with the receiver
    ch.send(3);
    EXPECT_EQ(woken, 3);
  }
  ch.send(4);
  EXPECT_EQ(woken, 3) << "a dropped receiver's waker is gone";
  auto rx = ch.subscribe();
  rx.set_waker([&] { ++woken; });
  ch.close();
  EXPECT_EQ(woken, 4);
}

}  // namespace
}  // namespace wendro::daemon
