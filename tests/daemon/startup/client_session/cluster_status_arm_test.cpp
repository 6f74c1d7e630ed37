// The cluster status and configuration arms: a change raise sends the status only when it
// differs from the one this connection sent last, a role raise always sends it (and a lag
// counts as a raise); a configuration raise, or a lag of it, sends the configuration as it
// stands then.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/startup/clients/arm_kinds.hpp"
#include "protocol/server_message/auth.hpp"

namespace wendro::daemon {
namespace {

std::optional<server::ArmStep> next(server::ArmSubscription& subscription) {
  boost::asio::io_context io;
  std::optional<server::ArmStep> out;
  boost::asio::co_spawn(io, [&]() -> boost::asio::awaitable<void> { out = co_await subscription.next(); },
                        boost::asio::detached);
  io.run();
  return out;
}

// The texts of the `error` messages a step sent (the builders below answer with those).
std::vector<std::string> sent(const std::optional<server::ArmStep>& step) {
  std::vector<std::string> out;
  if (!step) return out;
  if (const auto* m = std::get_if<server::ArmMessages>(&*step))
    for (const auto& message : m->messages)
      if (const auto* e = message.get<server_message::Error>()) out.push_back(e->message);
  return out;
}

TEST(ClusterStatusArm, AChangeSendsOnlyANewStatusAndARoleChangeAlways) {
  Broadcast<bool> changed{"cluster_changed", 2};
  Broadcast<bool> role{"cluster_role", 2};
  std::string status = "first";
  auto arm = cluster_status_arm({.changed = changed, .role = role},
                                [&] { return std::optional<ServerMessage>(ServerMessage::make(server_message::Error{status})); },
                                server::ArmRules{});
  auto subscription = arm.subscribe();
  using V = std::vector<std::string>;
  changed.send(true);
  EXPECT_EQ(sent(next(*subscription)), V{"first"});
  changed.send(true);
  EXPECT_EQ(sent(next(*subscription)), V{}) << "an unchanged status is not sent again";
  role.send(true);
  EXPECT_EQ(sent(next(*subscription)), V{"first"}) << "a role change always sends it";
  // Three raises on a channel of two: the lag is one raise, which sends the new status.
  status = "second";
  for (int i = 0; i < 3; ++i) role.send(true);
  EXPECT_EQ(sent(next(*subscription)), V{"second"});
  // The raises held after the lag follow; then the channel's end ends the arm.
  role.close();
  std::optional<server::ArmStep> step;
  for (int i = 0; i < 3 && !(step && std::holds_alternative<server::ArmClosed>(*step)); ++i) step = next(*subscription);
  ASSERT_TRUE(step);
  EXPECT_TRUE(std::holds_alternative<server::ArmClosed>(*step));
}

TEST(ClusterConfigArm, EachRaiseOrLagSendsTheConfigurationAsItStands) {
  Broadcast<bool> channel{"cluster_config_changed", 2};
  std::string config = "first";
  auto arm = cluster_config_arm(channel, [&] { return std::vector<ServerMessage>{ServerMessage::make(server_message::Error{config})}; },
                                server::ArmRules{});
  auto subscription = arm.subscribe();
  using V = std::vector<std::string>;
  channel.send(true);
  EXPECT_EQ(sent(next(*subscription)), V{"first"});
  config = "second";
  for (int i = 0; i < 3; ++i) channel.send(true);
  EXPECT_EQ(sent(next(*subscription)), V{"second"}) << "the lag";
}

}  // namespace
}  // namespace wendro::daemon
