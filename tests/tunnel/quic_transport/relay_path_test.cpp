// Endpoints with no direct address for each other, reaching each other through the test relay:
// the handshake with the remote's id, a stream both ways; an id the relay does not know, or
// another relay, is not reached.

#include <gtest/gtest.h>

#if WENDRO_HAVE_QUIC

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tests/support/tunnel_relay.hpp"
#include "tests/util/tls/fixture.hpp"
#include "tunnel/transport/quic_endpoint.hpp"

namespace wendro::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

using Relay = test_support::TunnelRelay;

const std::vector<std::string> kServed = {"zaph/tunnel/1", "wendro/peer/2"};

struct Node {
  identity::IdentityKeyPair key = *identity::generate_identity();
  std::shared_ptr<Endpoint> endpoint;
  Node(asio::io_context& io, std::vector<std::string> alpns, const std::string& relay,
       const std::string& relay_ca_file = {}) {
    auto bound = bind_quic_endpoint(io.get_executor(), key, {std::move(alpns), "127.0.0.1:0", relay, relay_ca_file});
    EXPECT_TRUE(bound) << bound.error().to_string();
    endpoint = *bound;
  }
};

asio::awaitable<Result<std::shared_ptr<Connection>>> dial(Node& client, EndpointAddr target) {
  // The relay registers both endpoints shortly after they bind: a dial may start before that
  // and is answered once the relay forwards its resent first datagrams.
  co_return co_await client.endpoint->connect(std::move(target), "zaph/tunnel/1");
}

asio::awaitable<std::shared_ptr<Connection>> accept_one(Node& server) {
  auto incoming = co_await server.endpoint->accept();
  if (!incoming) co_return nullptr;
  auto accepted = co_await incoming->accept();
  co_return accepted ? *accepted : nullptr;
}

asio::awaitable<std::string> echo(std::shared_ptr<Connection> connection) {
  auto stream = co_await connection->accept_bi();
  if (!stream) co_return "no stream";
  std::uint8_t buffer[4096];
  std::string got;
  for (;;) {
    auto n = co_await stream->recv->read_some(buffer);
    if (!n || *n == 0) break;
    got.append(reinterpret_cast<char*>(buffer), *n);
  }
  std::span<const std::uint8_t> back(reinterpret_cast<const std::uint8_t*>(got.data()), got.size());
  while (!back.empty()) {
    auto n = co_await stream->send->write_some(back);
    if (!n) break;
    back = back.subspan(*n);
  }
  (void)co_await stream->send->finish();
  co_return got;
}

void run(asio::io_context& io, std::vector<Node*> nodes, std::function<asio::awaitable<void>()> body) {
  bool done = false;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    done = true;
    for (auto* node : nodes) node->endpoint->close();
    io.stop();
    if (e) std::rethrow_exception(e);
  });
  io.run_for(30s);
  EXPECT_TRUE(done);
}

TEST(RelayPath, EndpointsReachEachOtherByIdThroughTheRelay) {
  Relay relay;
  asio::io_context io;
  Node server(io, kServed, relay.url);
  Node client(io, {}, relay.url);
  run(io, {&server, &client}, [&]() -> asio::awaitable<void> {
    EndpointAddr target{server.key.public_key(), relay.url, {}};
    // race on one thread: the test's io_context runs on this thread alone.
    auto both = dial(client, target) && accept_one(server);
    auto [dialled, accepted] = co_await std::move(both);
    EXPECT_TRUE(dialled) << dialled.error().to_string();
    EXPECT_TRUE(accepted);
    if (!dialled || !accepted) co_return;
    EXPECT_EQ((*dialled)->remote_id(), server.key.public_key());
    EXPECT_EQ(accepted->remote_id(), client.key.public_key());

    std::string payload(300000, 'r');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 23);
    auto echoed = asio::co_spawn(co_await asio::this_coro::executor, echo(accepted), asio::use_awaitable);
    auto stream = co_await (*dialled)->open_bi();
    EXPECT_TRUE(stream);
    if (!stream) co_return;
    std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    auto read_back = [&]() -> asio::awaitable<std::string> {
      std::string got;
      std::uint8_t buffer[4096];
      for (;;) {
        auto n = co_await stream->recv->read_some(buffer);
        if (!n || *n == 0) co_return got;
        got.append(reinterpret_cast<char*>(buffer), *n);
      }
    };
    while (!out.empty()) {
      auto n = co_await stream->send->write_some(out);
      EXPECT_TRUE(n);
      if (!n) co_return;
      out = out.subspan(*n);
    }
    (void)co_await stream->send->finish();
    // race on one thread: the test's io_context runs on this thread alone.
    auto both_ends = std::move(echoed) && read_back();
    auto [heard, back] = co_await std::move(both_ends);
    EXPECT_EQ(heard.size(), payload.size());
    EXPECT_TRUE(back == payload);
  });
}

// An https relay: each endpoint checks the relay's certificate against the anchors it was given.
TEST(RelayPath, AnHttpsRelayCarriesTheTunnel) {
  auto certificate = tls::testing::self_signed_certificate(tls::testing::random_key());
  auto stem = std::filesystem::temp_directory_path() / ("wendro-relay-" + std::to_string(::getpid()));
  std::ofstream(stem.string() + ".crt") << certificate.certificate;
  std::ofstream(stem.string() + ".key") << certificate.key;
  Relay relay(stem.string() + ".crt", stem.string() + ".key");
  ASSERT_EQ(relay.url.rfind("https://localhost:", 0), 0u) << relay.url;
  asio::io_context io;
  Node server(io, kServed, relay.url, stem.string() + ".crt");
  Node client(io, {}, relay.url, stem.string() + ".crt");
  run(io, {&server, &client}, [&]() -> asio::awaitable<void> {
    EndpointAddr target{server.key.public_key(), relay.url, {}};
    // race on one thread: the test's io_context runs on this thread alone.
    auto both = dial(client, target) && accept_one(server);
    auto [dialled, accepted] = co_await std::move(both);
    EXPECT_TRUE(dialled) << dialled.error().to_string();
    if (!dialled || !accepted) co_return;
    auto echoed = asio::co_spawn(co_await asio::this_coro::executor, echo(accepted), asio::use_awaitable);
    auto stream = co_await (*dialled)->open_bi();
    EXPECT_TRUE(stream);
    if (!stream) co_return;
    const std::string hello = "through the https relay";
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size());
    auto sent = co_await stream->send->write_some(bytes);
    EXPECT_TRUE(sent);
    (void)co_await stream->send->finish();
    EXPECT_EQ(co_await std::move(echoed), hello);
  });
  std::filesystem::remove(stem.string() + ".crt");
  std::filesystem::remove(stem.string() + ".key");
}

// Each endpoint on a relay of its own: the dialler joins the remote's relay for the dial.
TEST(RelayPath, AnEndpointOnAnotherRelayIsReachedThroughThatRelay) {
  Relay home, away;
  asio::io_context io;
  Node server(io, kServed, away.url);
  Node client(io, {}, home.url);
  run(io, {&server, &client}, [&]() -> asio::awaitable<void> {
    EndpointAddr target{server.key.public_key(), away.url, {}};
    // race on one thread: the test's io_context runs on this thread alone.
    auto both = dial(client, target) && accept_one(server);
    auto [dialled, accepted] = co_await std::move(both);
    EXPECT_TRUE(dialled) << dialled.error().to_string();
    EXPECT_TRUE(accepted);
    if (dialled) {
      EXPECT_EQ((*dialled)->remote_id(), server.key.public_key());
    }
  });
}

TEST(RelayPath, AnUnknownIdOrAnUnreachableRelayIsNotReached) {
  Relay relay;
  asio::io_context io;
  Node server(io, kServed, relay.url);
  Node client(io, {}, relay.url);
  run(io, {&server, &client}, [&]() -> asio::awaitable<void> {
    // A stranger's id names nobody at the relay, and a relay nobody answers at forwards
    // nothing: no answer either way, each dial runs out of time.
    EndpointAddr stranger{identity::generate_identity()->public_key(), relay.url, {}};
    EndpointAddr elsewhere{server.key.public_key(), "http://127.0.0.1:1", {}};
    // race on one thread: the test's io_context runs on this thread alone.
    auto both = client.endpoint->connect(stranger, "zaph/tunnel/1") &&
                client.endpoint->connect(elsewhere, "zaph/tunnel/1");
    auto [lost, other] = co_await std::move(both);
    EXPECT_FALSE(lost);
    EXPECT_FALSE(other);
    if (other) co_return;
    EXPECT_EQ(other.error().to_string().rfind("QUIC handshake failed: ", 0), 0u) << other.error().to_string();
    EndpointAddr unusable{server.key.public_key(), "ftp://relay.example", {}};
    auto refused = co_await client.endpoint->connect(unusable, "zaph/tunnel/1");
    EXPECT_FALSE(refused);
    if (refused) co_return;
    EXPECT_NE(refused.error().to_string().find("invalid tunnel relay URL"), std::string::npos)
        << refused.error().to_string();
  });
}

}  // namespace
}  // namespace wendro::tunnel

#endif
