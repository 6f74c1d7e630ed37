// The endpoint task: a relay URL that is no URL retried with doubling delays and never bound;
// once bound, the dialer is published and a connection arriving while the daemon drains is
// refused before its handshake.

#include <gtest/gtest.h>

#include <chrono>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/tunnel/endpoint_task.hpp"
#include "tests/support/tunnel_relay.hpp"
#include "tunnel/endpoint.hpp"
#include "util/log/capture.hpp"

namespace wendro::daemon::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TunnelEndpointSettings settings_with(std::optional<std::string> relay, std::shared_ptr<std::atomic<bool>> draining) {
  auto services = std::make_shared<TunnelAcceptServices>();
  services->limiter = PreAuthLimiter::create(64, 32, 64);
  return {.identity = *identity::generate_identity(),
          .relay_url = std::move(relay),
          .trusted = std::make_shared<wendro::tunnel::TrustedRelays>(),
          .draining = std::move(draining),
          .services = services,
          .set_cluster_dialer = {},
          .first_retry = std::chrono::seconds(1)};
}

std::vector<std::string> retry_delays(const log::Capture& capture) {
  std::vector<std::string> out;
  for (auto& line : capture.messages()) {
    if (line.find("failed to bind Wendro Tunnel endpoint - will retry") == std::string::npos) continue;
    auto at = line.find("retry_in_secs=");
    if (at == std::string::npos) continue;
    auto value = line.substr(at + 14, line.find_first_of(" \n", at + 14) - at - 14);
    std::erase(value, '"');
    out.push_back(value);
  }
  return out;
}

TEST(TunnelEndpointTask, ABadRelayUrlIsRetriedWithDoublingDelays) {
  log::Capture capture;
  asio::io_context io;
  spawn_tunnel_endpoint(io.get_executor(), settings_with("not a url", nullptr));
  io.run_for(3500ms);
  auto delays = retry_delays(capture);
  ASSERT_GE(delays.size(), 2u);
  EXPECT_EQ(delays[0], "1");
  EXPECT_EQ(delays[1], "2");
  for (auto& line : capture.messages()) {
    EXPECT_EQ(line.find("Wendro Tunnel endpoint bound"), std::string::npos);
  }
}

asio::awaitable<std::string> dial_while_draining(std::string relay, crypto::Key32 node) {
  auto executor = co_await asio::this_coro::executor;
  // The node registers with the relay as it binds.
  asio::steady_timer settle(executor, 300ms);
  co_await settle.async_wait(asio::use_awaitable);
  auto endpoint = wendro::tunnel::bind_tunnel_endpoint(executor, *identity::generate_identity(), relay, false);
  if (!endpoint) co_return "bind failed";
  wendro::tunnel::EndpointAddr target{node, relay, {}};
  auto started = std::chrono::steady_clock::now();
  auto connection = co_await (*endpoint)->connect(target, "zaph/tunnel/1");
  (*endpoint)->close();
  if (connection) co_return "connected";
  co_return std::chrono::steady_clock::now() - started < 5s ? "refused" : "timed out";
}

TEST(TunnelEndpointTask, BoundItPublishesTheDialerAndRefusesWhileDraining) {
  test_support::TunnelRelay relay;
  log::Capture capture;
  asio::io_context io;
  auto draining = std::make_shared<std::atomic<bool>>(true);
  auto settings = settings_with(relay.url, draining);
  auto node = settings.identity.public_key();
  spawn_tunnel_endpoint(io.get_executor(), settings);
  std::string outcome;
  asio::co_spawn(io, dial_while_draining(relay.url, node), [&](std::exception_ptr, std::string result) {
    outcome = result;
    io.stop();
  });
  io.run_for(20s);
  EXPECT_EQ(outcome, "refused");
  EXPECT_TRUE(published_tunnel_dialer()) << "the dialer over the bound endpoint";
  bool bound = false, rejected = false;
  for (auto& line : capture.messages()) {
    bound = bound || line.find("Wendro Tunnel endpoint bound") != std::string::npos;
    rejected = rejected || line.find("rejecting tunnel connection - daemon is draining") != std::string::npos;
  }
  EXPECT_TRUE(bound);
  EXPECT_TRUE(rejected);
}

}  // namespace
}  // namespace wendro::daemon::tunnel
