/*
 * Checks what a session is given to reach the daemon: the address text it dials, the environment
 * entries built around that text, and a loopback listener. The first two tests pass plain values
 * in and compare the results. The last one binds a real socket on this host.
 */
#include "daemon/startup/endpoints/in_session_listener.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace wendro::daemon {
namespace {
namespace ip = boost::asio::ip;
using tcp = ip::tcp;

TEST(InSessionListener, TheSocketSessionsDial) {
  const tcp::endpoint loopback(ip::make_address("127.0.0.1"), 41234);
  struct Case {
    const char* listen;
    std::optional<tcp::endpoint> loopback;
    std::vector<std::string> local;
    const char* want;
  } cases[] = {
      {"0.0.0.0", loopback, {"10.0.0.5"}, "127.0.0.1:41234"},
      {"192.168.1.4", std::nullopt, {"10.0.0.5"}, "192.168.1.4:9178"},
      {"fd00::4", std::nullopt, {}, "[fd00::4]:9178"},
      {"0.0.0.0", std::nullopt, {"node.tail.ts.net", "10.0.0.5"}, "node.tail.ts.net:9178"},
      {"0.0.0.0", std::nullopt, {}, "127.0.0.1:9178"},
      {"::", std::nullopt, {"10.0.0.5"}, "10.0.0.5:9178"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(session_daemon_socket(tcp::endpoint(ip::make_address(c.listen), 9178), c.loopback, c.local), c.want)
        << c.listen;
}

TEST(InSessionListener, TheBaseEnvironmentReplacesConfiguredEntries) {
  config::DaemonConfig config;
  config.env = {{"ZAPH_TLS", "true"}, {"ZAPH_DAEMON_SOCKET", "x"}, {"KEEP", "1"}, {"OPENROUTER_API_KEY", "from-env"}};
  auto env = session_base_env(config, "127.0.0.1:41234", false, "ab");
  EXPECT_EQ(env.at("ZAPH_TLS"), "false");
  EXPECT_EQ(env.at("ZAPH_DAEMON_SOCKET"), "127.0.0.1:41234");
  EXPECT_EQ(env.at("ZAPH_DAEMON_IDENTITY"), "ab");
  EXPECT_EQ(env.at("KEEP"), "1");
  EXPECT_EQ(env.at("OPENROUTER_API_KEY"), "from-env");
  // The section's key outranks the config.env entry of the same name, which passed through above
  // while no section was set.
  config.openrouter = config::OpenRouterSection{.api_key = "from-section", .updated_at = 0};
  EXPECT_EQ(session_base_env(config, "s", true, "ab").at("OPENROUTER_API_KEY"), "from-section");
  EXPECT_EQ(session_base_env(config, "s", true, "ab").at("ZAPH_TLS"), "true");
}

TEST(InSessionListener, BindsLoopbackWithAPortOfItsOwn) {
  boost::asio::io_context io;
  auto bound = bind_in_session_listener(io.get_executor());
  ASSERT_TRUE(bound);
  ASSERT_TRUE(bound->address);
  EXPECT_EQ(bound->address->address().to_string(), "127.0.0.1");
  // Sessions need a port they can dial, so the endpoint must carry the bound port, not 0.
  EXPECT_NE(bound->address->port(), 0);
  EXPECT_FALSE(bound->sessions_use_tls());
}

}  // namespace
}  // namespace wendro::daemon
