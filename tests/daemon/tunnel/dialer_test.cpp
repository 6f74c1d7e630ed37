// The tunnel dialer: remote addresses from their text, the failures that stop an open before any
// connection, and opens through the test relay to a listening endpoint, whose acceptor reads
// first what the caller writes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/tunnel/dialer.hpp"
#include "tests/support/tunnel_relay.hpp"
#include "tunnel/endpoint.hpp"
#include "util/crypto/hex.hpp"

namespace wendro::daemon::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using wendro::tunnel::TunnelFrame;

void run(asio::io_context& io, std::function<asio::awaitable<void>()> body) {
  bool done = false;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    done = true;
    io.stop();
    if (e) std::rethrow_exception(e);
  });
  io.run_for(30s);
  EXPECT_TRUE(done);
}

const std::string kId = std::string(64, 'a');

TEST(TunnelDialer, EndpointAddressesFromText) {
  struct Case {
    std::string id;
    std::optional<std::string> relay;
    std::string error_starts;  // empty: parsed
  };
  const std::vector<Case> cases = {
      {" " + kId + "\n", std::nullopt, ""},
      {kId, "http://127.0.0.1:9", ""},
      {kId.substr(1), std::nullopt, "invalid tunnel endpoint id: "},
      {kId, "not a url", "invalid tunnel relay URL"},
  };
  for (auto& c : cases) {
    auto address = tunnel_endpoint_addr(c.id, c.relay);
    EXPECT_EQ(address.has_value(), c.error_starts.empty()) << c.id;
    if (!address) {
      EXPECT_EQ(address.error().to_string().rfind(c.error_starts, 0), 0u) << address.error().to_string();
    } else {
      EXPECT_EQ(crypto::hex32(address->id), kId);
      EXPECT_EQ(address->relay_url, c.relay);
    }
  }
}

TEST(TunnelDialer, OpensThatFailBeforeAnyConnection) {
  asio::io_context io;
  run(io, [&]() -> asio::awaitable<void> {
    auto none = co_await dial_tunnel_client(kId, std::nullopt);
    EXPECT_FALSE(none);
    if (!none) {
      EXPECT_EQ(none.error().to_string(), "this node has no tunnel dialer");
    }
    TunnelDialer empty(io.get_executor(), std::nullopt, "http://127.0.0.1:9", nullptr);
    auto neither = co_await empty.open_tunnel_stream(kId, std::nullopt, "zaph/tunnel/1");
    EXPECT_FALSE(neither);
    if (!neither) {
      EXPECT_EQ(neither.error().to_string(), "tunnel dialer has neither an endpoint nor an identity");
    }
    auto bad_relay = TunnelDialer::dial_only(io.get_executor(), *identity::generate_identity(), "::");
    auto unbound = co_await bad_relay->open_tunnel_stream(kId, std::nullopt, "zaph/tunnel/1");
    EXPECT_FALSE(unbound);
    if (!unbound) {
      EXPECT_EQ(unbound.error().to_string().rfind("failed to bind tunnel dialer endpoint", 0), 0u)
          << unbound.error().to_string();
      EXPECT_NE(unbound.error().to_string().find("invalid tunnel relay URL"), std::string::npos);
    }
  });
}

asio::awaitable<std::string> serve_one(std::shared_ptr<wendro::tunnel::Endpoint> endpoint,
                                       asio::any_io_executor executor) {
  auto incoming = co_await endpoint->accept();
  if (!incoming) co_return "no connection";
  auto accepted = co_await incoming->accept();
  if (!accepted) co_return "handshake failed: " + accepted.error().to_string();
  auto stream = co_await (*accepted)->accept_bi(10s);
  if (!stream) co_return "no stream";
  auto socket = wendro::tunnel::pump_tunnel(executor, std::move(*stream));
  auto first = co_await socket->next();
  if (!first || !*first) co_return "nothing read";
  auto reply = TunnelFrame::text("welcome " + (*first)->payload);
  (void)co_await socket->send(std::move(reply));
  co_return (*accepted)->alpn() + " " + (*first)->payload;
}

TEST(TunnelDialer, ADialOnlyDialerReachesAListeningEndpointThroughTheRelay) {
  test_support::TunnelRelay relay;
  asio::io_context io;
  auto server_key = *identity::generate_identity();
  auto server = wendro::tunnel::bind_tunnel_endpoint(io.get_executor(), server_key, relay.url, true);
  ASSERT_TRUE(server) << server.error().to_string();
  auto dialer = TunnelDialer::dial_only(io.get_executor(), *identity::generate_identity(), relay.url);
  run(io, [&]() -> asio::awaitable<void> {
    for (int round = 0; round < 2; ++round) {
      auto client = [&]() -> asio::awaitable<std::string> {
        // The remote's relay is not given: the dialer's own is used.
        std::string id = " " + crypto::hex32(server_key.public_key());
        auto socket = co_await dialer->open_tunnel_stream(id, std::nullopt, "zaph/tunnel/1");
        if (!socket) co_return "open failed: " + socket.error().to_string();
        auto hello = TunnelFrame::text("client");
        (void)co_await (*socket)->send(std::move(hello));
        auto answer = co_await (*socket)->next();
        co_return answer && *answer ? (*answer)->payload : std::string("no answer");
      };
      // race on one thread: the test's io_context runs on this thread alone.
      auto both = client() && serve_one(*server, io.get_executor());
      auto [answer, served] = co_await std::move(both);
      EXPECT_EQ(answer, "welcome client");
      EXPECT_EQ(served, "zaph/tunnel/1 client") << "the acceptor's first frame is the caller's";
    }
    (*server)->close();
  });
}

}  // namespace
}  // namespace wendro::daemon::tunnel
