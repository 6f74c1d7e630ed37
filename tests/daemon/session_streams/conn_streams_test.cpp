// A connection's output subscriptions and the count the rest of the daemon reads: a removal of
// a session without one changes nothing, and taking them all leaves the count at 0 while the
// connection is still open.

#include <gtest/gtest.h>

#include "daemon/session_streams/conn_streams.hpp"

namespace wendro::daemon::session_streams {
namespace {

TEST(ConnStreams, TheSharedCountFollowsTheSubscriptions) {
  // The count is read through the caller's own handle on the counter, never the registry.
  auto count = std::make_shared<std::atomic<std::size_t>>(7);
  auto registry = new_subscription_registry("c1", std::nullopt, count);
  EXPECT_EQ(count->load(), 0u);
  auto& streams = *registry;
  const Uuid a = Uuid::v4(), b = Uuid::v4();
  std::lock_guard lock(streams.mutex);
  streams.insert_output_task(a, ForwarderTask{});
  streams.insert_output_task(b, ForwarderTask{});
  EXPECT_FALSE(streams.remove_subscription(Uuid::v4()));
  EXPECT_EQ(count->load(), 2u);
  EXPECT_TRUE(streams.remove_subscription(a));
  EXPECT_EQ(count->load(), 1u);
  auto taken = streams.take_all_subscriptions();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken.contains(b));
  EXPECT_TRUE(streams.output_tasks.empty());
  EXPECT_EQ(count->load(), 0u);
  EXPECT_FALSE(streams.ended);
}

}  // namespace
}  // namespace wendro::daemon::session_streams
