// The ssh_changed arm: each raise of the channel sends this node's SSH connections and then its
// credentials as the store holds them at that moment; without a store, two ssh_error replies;
// a lag sends nothing.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "daemon/ssh/ssh_handlers.hpp"
#include "daemon/startup/clients/arm_kinds.hpp"
#include "protocol/server_message/ssh.hpp"
#include "tests/daemon/db/db_test_support.hpp"

namespace wendro::daemon {
namespace {
namespace sm = server_message;

constexpr const char* kNode = "6a1f0c2e-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

class SshChangedArm : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = db::testing::open_fresh_store(dir_.file("data.sqlite3"));
    ASSERT_TRUE(opened);
    ssh_.db = *opened;
    ssh_.blocking = &pool_;
    ssh_.node_id = kNode;
    ssh_.secret_key = [] { return std::string("cluster-ssh-secret-key-for-tests"); };
  }

  // The next step of a subscription, run to its end.
  static std::optional<server::ArmStep> next(server::ArmSubscription& subscription) {
    boost::asio::io_context io;
    std::optional<server::ArmStep> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out = co_await subscription.next(); }, boost::asio::detached);
    io.run();
    return out;
  }

  void save_connection(const std::string& name) {
    SshConnection c;
    c.id = Uuid::v4();
    c.name = name;
    c.host = "127.0.0.1";
    c.username = "user";
    c.auth.v = SshAuthMethod::Password{.password_set = true};
    c.created_at = c.updated_at = Timestamp::now();
    client_message::SaveSshConnection request{.connection = c, .password = std::string("pw")};
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { (void)co_await ssh::handle_save_ssh_connection(ssh_, request); },
        boost::asio::detached);
    io.run();
  }

  db::testing::TempDir dir_;
  boost::asio::thread_pool pool_{1};
  ssh::SshServices ssh_;
  Broadcast<bool> channel_{"ssh_changed", 2};
};

TEST_F(SshChangedArm, ARaiseSendsTheConnectionsThenTheCredentialsAsStoredThen) {
  auto arm = ssh_changed_arm(channel_, std::make_shared<const ssh::SshServices>(ssh_), server::ArmRules{});
  auto subscription = arm.subscribe();
  // Saved after the subscription began and before the raise: the raise reads the store anew.
  save_connection("build box");
  channel_.send(true);
  auto step = next(*subscription);
  ASSERT_TRUE(step);
  const auto* sent = std::get_if<server::ArmMessages>(&*step);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->messages.size(), 2u);
  const auto* connections = sent->messages[0].get<sm::SshConnections>();
  ASSERT_TRUE(connections) << sent->messages[0].tag();
  EXPECT_EQ(connections->node_id, kNode);
  ASSERT_EQ(connections->connections.size(), 1u);
  EXPECT_EQ(connections->connections[0].name, "build box");
  const auto* credentials = sent->messages[1].get<sm::SshCredentials>();
  ASSERT_TRUE(credentials) << sent->messages[1].tag();
  EXPECT_EQ(credentials->node_id, kNode);
}

TEST_F(SshChangedArm, WithoutAStoreEachListIsAnErrorAndALagSendsNothing) {
  ssh::SshServices bare;
  auto arm = ssh_changed_arm(channel_, std::make_shared<const ssh::SshServices>(bare), server::ArmRules{});
  auto subscription = arm.subscribe();
  channel_.send(true);
  auto step = next(*subscription);
  ASSERT_TRUE(step);
  const auto* sent = std::get_if<server::ArmMessages>(&*step);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->messages.size(), 2u);
  for (const auto& message : sent->messages) {
    const auto* error = message.get<sm::SshError>();
    ASSERT_TRUE(error) << message.tag();
    EXPECT_EQ(error->message, "no database on this node");
  }
  // Three raises into a channel that holds two: the subscription sees the lag as such.
  for (int i = 0; i < 3; ++i) channel_.send(true);
  auto lagged = next(*subscription);
  ASSERT_TRUE(lagged);
  EXPECT_TRUE(std::holds_alternative<server::ArmLagged>(*lagged));
}

}  // namespace
}  // namespace wendro::daemon
