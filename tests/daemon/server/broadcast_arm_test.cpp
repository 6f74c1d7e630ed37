// A connection's arm subscription holds its place in the channel from the moment it is taken,
// though its wait is made only when its forwarding first looks: what was sent in between comes
// first, in order, and a stop before that look ends the forwarding at once.
#include "daemon/server/ws/broadcast_arms.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/core/broadcast.hpp"
#include "daemon/server/ws/send_to_client.hpp"

namespace wendro::daemon::server {
namespace {
namespace asio = boost::asio;
using namespace std::chrono_literals;

ServerMessage text_message(const std::string& text) { return error_reply(text); }

std::string text_of(const ArmStep& step) {
  const auto* messages = std::get_if<ArmMessages>(&step);
  if (!messages) return std::holds_alternative<ArmLagged>(step) ? "<lagged>" : "<closed>";
  std::string out;
  for (const auto& m : messages->messages) out += to_json(m);
  return out;
}

struct ArmFixture {
  Broadcast<std::string> channel{"test events", 4};
  BroadcastArm arm = broadcast_arm<std::string>(channel, ArmRules{.lag_text = "lagged"},
                                                [](const std::string& text) { return std::vector{text_message(text)}; });
  asio::io_context io;

  // The next step of `subscription`, run on the fixture's loop.
  std::optional<std::string> next(ArmSubscription& subscription) {
    auto got = asio::co_spawn(io, subscription.next(), asio::use_future);
    io.run_for(2s);
    io.restart();
    if (got.wait_for(0s) != std::future_status::ready) return "<still waiting>";
    auto step = got.get();
    if (!step) return std::nullopt;
    return text_of(*step);
  }
};

TEST(ArmSubscription, EventsSentBeforeTheFirstLookArriveInOrderAndLaterOnesWakeTheWait) {
  ArmFixture f;
  f.channel.send("before subscribing");
  auto subscription = f.arm.subscribe();
  f.channel.send("one");
  f.channel.send("two");
  EXPECT_EQ(f.next(*subscription), to_json(text_message("one")));
  EXPECT_EQ(f.next(*subscription), to_json(text_message("two")));

  // Sent from another thread while the forwarding waits.
  auto got = asio::co_spawn(f.io, subscription->next(), asio::use_future);
  std::jthread sender([&] {
    std::this_thread::sleep_for(50ms);
    f.channel.send("three");
  });
  f.io.run_for(2s);
  ASSERT_EQ(got.wait_for(0s), std::future_status::ready);
  auto step = got.get();
  ASSERT_TRUE(step);
  EXPECT_EQ(text_of(*step), to_json(text_message("three")));
}

// More sent before the first look than the channel holds: the lag is told, as it was when the
// wait was made with the subscription.
TEST(ArmSubscription, AChannelThatOverflowedBeforeTheFirstLookReportsTheLag) {
  ArmFixture f;
  auto subscription = f.arm.subscribe();
  for (int i = 0; i < 6; ++i) f.channel.send(std::to_string(i));
  EXPECT_EQ(f.next(*subscription), "<lagged>");
  EXPECT_EQ(f.next(*subscription), to_json(text_message("2")));
}

TEST(ArmSubscription, AStopEndsTheForwardingWhetherItHasLookedOrNot) {
  {
    ArmFixture f;
    auto subscription = f.arm.subscribe();
    f.channel.send("held");
    subscription->stop();
    EXPECT_EQ(f.next(*subscription), std::nullopt);
  }
  {
    ArmFixture f;
    auto subscription = f.arm.subscribe();
    auto got = asio::co_spawn(f.io, subscription->next(), asio::use_future);
    f.io.run_for(50ms);
    subscription->stop();
    f.io.restart();
    f.io.run_for(2s);
    ASSERT_EQ(got.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(got.get(), std::nullopt);
  }
}

}  // namespace
}  // namespace wendro::daemon::server
