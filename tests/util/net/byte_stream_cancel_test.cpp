// A cancellation signal reaches the operation a ByteStream has in progress, whichever transport
// it wraps: the operation ends at once with operation_aborted, and the stream closes cleanly.
#include "util/net/byte_stream.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/asio/write.hpp>

#include "util/net/transports.hpp"
#include "util/tls/config.hpp"
#include "util/tls/keys.hpp"

namespace wendro::net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Two ends of a loopback connection, plain or TLS; the server end never reads nor writes.
struct Pair {
  std::unique_ptr<ByteStream> client;
  std::unique_ptr<ByteStream> server;
};

asio::awaitable<Pair> connect_pair(bool tls) {
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  const std::string host = "127.0.0.1";
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  auto [cec, client] = co_await connect_tcp(host, port, deadline);
  EXPECT_FALSE(cec) << cec.message();
  auto [aec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
  EXPECT_FALSE(aec) << aec.message();
  Pair pair{std::move(client), tcp_byte_stream(std::move(socket))};
  if (!tls) co_return pair;

  crypto::Key32 seed{};
  seed[0] = 7;
  auto key = tls::Ed25519Key::from_seed(seed);
  auto server_config = tls::server_tls_config(*key, false, {});
  auto client_config = tls::client_tls_config(key->public_key(), std::nullopt, {});
  EXPECT_TRUE(server_config && client_config);
  // The two handshakes need each other: they run side by side.
  using namespace asio::experimental::awaitable_operators;
  auto client_handshake = start_tls_client(std::move(pair.client), client_config->config);
  auto server_handshake = start_tls_server(std::move(pair.server), tls::ServerChoice{*server_config, nullptr});
  // race on one thread: the test's io_context runs on this thread alone.
  auto [client_end, server_end] = co_await (std::move(client_handshake) && std::move(server_handshake));
  auto& [tec, secured] = client_end;
  EXPECT_FALSE(tec) << tec.message();
  EXPECT_FALSE(server_end.ec) << server_end.ec.message();
  co_return Pair{std::move(secured), std::move(server_end.stream)};
}

TEST(ByteStreamCancel, ASignalEndsTheOperationInProgressAtOnce) {
  // A write the peer's full buffers hold up, a read nothing answers, or the closing teardown
  // that waits for a peer which never closes its end.
  enum class Op { Read, Write, Teardown, ServerTeardown };
  struct Case {
    const char* what;
    bool tls;
    Op op;
  } cases[] = {
      {"TCP read", false, Op::Read},
      {"TCP write", false, Op::Write},
      {"TLS read", true, Op::Read},
      {"TLS write", true, Op::Write},
      {"TCP teardown", false, Op::Teardown},
      {"TLS teardown", true, Op::Teardown},
      {"TLS server teardown", true, Op::ServerTeardown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    std::optional<Pair> pair;
    asio::co_spawn(io, connect_pair(c.tls), [&](std::exception_ptr e, Pair p) {
      if (!e) pair = std::move(p);
    });
    io.run_for(10s);
    io.restart();
    ASSERT_TRUE(pair && pair->client && pair->server);
    pair->client->expires_at(std::nullopt);  // nothing but the signal ends the operation

    asio::cancellation_signal signal;
    std::optional<error_code> ended;
    auto took = std::chrono::steady_clock::duration::max();
    const auto started = std::chrono::steady_clock::now();
    ByteStream& stream = c.op == Op::ServerTeardown ? *pair->server : *pair->client;
    auto operation = [&]() -> asio::awaitable<void> {
      std::vector<char> bytes(c.op == Op::Write ? 64 << 20 : 16);
      error_code ec;
      if (c.op == Op::Write) {
        std::tie(ec, std::ignore) = co_await asio::async_write(stream, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      } else if (c.op == Op::Teardown || c.op == Op::ServerTeardown) {
        const auto role = c.op == Op::Teardown ? boost::beast::role_type::client : boost::beast::role_type::server;
        std::tie(ec) = co_await stream.async_teardown(role, asio::as_tuple(asio::use_awaitable));
      } else {
        std::tie(ec, std::ignore) = co_await stream.async_read_some(asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
      }
      ended = ec;
      took = std::chrono::steady_clock::now() - started;
    };
    asio::co_spawn(io, operation(), asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
    asio::steady_timer fire(io, 200ms);
    fire.async_wait([&](error_code) { signal.emit(asio::cancellation_type::terminal); });
    io.run_for(5s);
    ASSERT_TRUE(ended) << "the operation outlived the signal";
    EXPECT_EQ(*ended, asio::error::operation_aborted) << ended->message();
    EXPECT_LT(took, 2s);
    pair->client->close();
    pair->server->close();
    // The stream gone, a second signal finds nothing of it.
    pair.reset();
    signal.emit(asio::cancellation_type::terminal);
    io.run_for(20ms);
  }
}

// A server's teardown over TLS sends close_notify and drains what the client still sends, within
// the bounds a plain socket's drain keeps: a client that never stops sending, or never closes,
// holds it up for a moment at most; one that reads to the end sees the stream's end.
TEST(TlsServerTeardown, DrainsWithinItsBounds) {
  enum class Peer { SendsWithoutPause, Silent, ReadsToTheEnd };
  struct Case {
    const char* what;
    Peer peer;
    std::chrono::milliseconds at_least, at_most;
  } cases[] = {
      // A megabyte goes by long before the linger is up.
      {"a client that keeps sending", Peer::SendsWithoutPause, 0ms, 900ms},
      {"a client that neither sends nor closes", Peer::Silent, 900ms, 3000ms},
      {"a client that reads to the end and closes", Peer::ReadsToTheEnd, 0ms, 900ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    std::optional<Pair> pair;
    asio::co_spawn(io, connect_pair(true), [&](std::exception_ptr e, Pair p) {
      if (!e) pair = std::move(p);
    });
    io.run_for(10s);
    io.restart();
    ASSERT_TRUE(pair && pair->client && pair->server);
    pair->client->expires_at(std::nullopt);
    pair->server->expires_at(std::nullopt);

    std::optional<error_code> read_end;
    std::size_t sent = 0;
    if (c.peer == Peer::SendsWithoutPause) {
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        std::vector<char> chunk(64 * 1024, 'x');
        for (;;) {
          auto [ec, n] = co_await asio::async_write(*pair->client, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
          sent += n;
          if (ec) co_return;
        }
      }, asio::detached);
    } else if (c.peer == Peer::ReadsToTheEnd) {
      asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        std::array<char, 4096> chunk{};
        for (;;) {
          auto [ec, n] = co_await pair->client->async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
          if (ec) {
            read_end = ec;
            pair->client->close();
            co_return;
          }
        }
      }, asio::detached);
    }
    std::optional<error_code> ended;
    auto took = std::chrono::steady_clock::duration::max();
    const auto started = std::chrono::steady_clock::now();
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto [ec] = co_await pair->server->async_teardown(boost::beast::role_type::server, asio::as_tuple(asio::use_awaitable));
      ended = ec;
      took = std::chrono::steady_clock::now() - started;
      // The sender's write fails once the server has closed: nothing of the test is left waiting.
      pair->client->close();
    }, asio::detached);
    io.run_for(8s);
    ASSERT_TRUE(ended) << "the teardown outlived its bounds; " << sent << " bytes sent to it";
    EXPECT_FALSE(*ended) << ended->message();
    EXPECT_GE(took, c.at_least);
    EXPECT_LE(took, c.at_most);
    if (c.peer == Peer::ReadsToTheEnd) {
      ASSERT_TRUE(read_end);
      EXPECT_EQ(*read_end, asio::error::eof) << read_end->message();
    }
  }
}

// A signal given after the operation ended touches nothing: the transport's own cancellation
// was let go with the operation.
TEST(ByteStreamCancel, ASignalAfterTheOperationEndedIsHarmless) {
  asio::io_context io;
  std::optional<Pair> pair;
  asio::co_spawn(io, connect_pair(false), [&](std::exception_ptr e, Pair p) {
    if (!e) pair = std::move(p);
  });
  io.run_for(10s);
  io.restart();
  ASSERT_TRUE(pair && pair->client && pair->server);

  asio::cancellation_signal signal;
  std::optional<error_code> ended;
  std::string got(4, '\0');
  std::string sent = "ping";
  auto operation = [&]() -> asio::awaitable<void> {
    auto [ec, n] = co_await pair->client->async_read_some(asio::buffer(got), asio::as_tuple(asio::use_awaitable));
    ended = ec;
    got.resize(n);
  };
  asio::co_spawn(io, operation(), asio::bind_cancellation_slot(signal.slot(), [](std::exception_ptr) {}));
  asio::async_write(*pair->server, asio::buffer(sent), [](error_code, std::size_t) {});
  io.run_for(5s);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(*ended) << ended->message();
  EXPECT_EQ(got, "ping");
  pair.reset();
  signal.emit(asio::cancellation_type::terminal);
}

}  // namespace
}  // namespace wendro::net
