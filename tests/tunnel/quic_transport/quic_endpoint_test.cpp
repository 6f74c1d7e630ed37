// QUIC endpoints on 127.0.0.1 as the tunnel uses them: connect by endpoint id and accept with
// the protocol and the remote's id, streams both ways with back-pressure, unidirectional streams
// read to their end under a limit, closes the other side sees, refusals heard before any
// handshake completes, and two connections from one socket kept apart by their connection ids.

#include <gtest/gtest.h>

#if WENDRO_HAVE_QUIC

#include <chrono>
#include <functional>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "tunnel/transport/quic_endpoint.hpp"

namespace wendro::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

const std::vector<std::string> kServed = {"zaph/tunnel/1", "wendro/peer/2", "wendro/web-relay/1",
                                          "wendro/web-relay-http/1"};

// One endpoint with an identity of its own. Constructed with an empty protocol list, a node can
// dial but refuses whoever dials it.
struct Node {
  identity::IdentityKeyPair key = *identity::generate_identity();
  std::shared_ptr<Endpoint> endpoint;
  Node(asio::io_context& io, std::vector<std::string> alpns) {
    // Port 0 lets the system pick a free port, so nodes in one process do not collide; addr()
    // reads the chosen one back from the endpoint.
    auto bound = bind_quic_endpoint(io.get_executor(), key, {std::move(alpns), "127.0.0.1:0"});
    EXPECT_TRUE(bound) << bound.error().to_string();
    endpoint = *bound;
  }
  EndpointAddr addr() const { return {key.public_key(), std::nullopt, endpoint->direct_addresses()}; }
};

// Runs `body` with the endpoints it is given; the endpoints close when it returns, so the loop
// ends. A body that has not ended after 30 s fails the test.
void run(asio::io_context& io, std::vector<Node*> nodes, std::function<asio::awaitable<void>()> body) {
  bool done = false;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    done = true;
    // Closing comes before the rethrow, so a body that threw does not leave endpoints holding work
    // behind.
    for (auto* node : nodes) node->endpoint->close();
    if (e) std::rethrow_exception(e);
  });
  io.run_for(30s);
  EXPECT_TRUE(done) << "the exchange did not end in time";
}

// Collects bytes until a read of zero, which marks the sender's finish. On an error it records the
// failure and returns what arrived so far. The stream must outlive the call, as only a reference
// is kept.
asio::awaitable<std::vector<std::uint8_t>> read_all(RecvStream& recv) {
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[16384];
  for (;;) {
    auto n = co_await recv.read_some(buffer);
    EXPECT_TRUE(n) << n.error().message;
    if (!n || *n == 0) co_return out;
    out.insert(out.end(), buffer, buffer + *n);
  }
}

asio::awaitable<void> write_all(SendStream& send, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A single call may take only part of the span, hence the loop over the remainder. The
    // caller's bytes must stay valid until the last call returns.
    auto n = co_await send.write_some(bytes);
    EXPECT_TRUE(n) << n.error().message;
    if (!n) co_return;
    bytes = bytes.subspan(*n);
  }
  // Without the finish the reader's loop in read_all would wait for more after the last byte.
  auto finished = co_await send.finish();
  EXPECT_TRUE(finished);
}

std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> out(size);
  // i * seed alone repeats every 256 bytes, so displaced blocks could go unnoticed; i >> 11 adds
  // one more every 2,048 bytes. With seed 131, byte 256 is 0 like byte 0, but byte 2,048 is 1.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * seed + (i >> 11));
  return out;
}

// Accepts one connection and echoes its first bidirectional stream.
asio::awaitable<std::shared_ptr<Connection>> accept_one(Endpoint& endpoint) {
  // Accepting has two steps: the endpoint yields an attempt, which can still be refused, and
  // accepting that attempt completes the handshake. A failure in either gives null, so callers
  // test the pointer.
  auto incoming = co_await endpoint.accept();
  EXPECT_TRUE(incoming);
  if (!incoming) co_return nullptr;
  auto accepted = co_await incoming->accept();
  EXPECT_TRUE(accepted) << accepted.error().to_string();
  co_return accepted ? *accepted : nullptr;
}

asio::awaitable<void> echo_first_stream(std::shared_ptr<Connection> connection) {
  auto stream = co_await connection->accept_bi();
  EXPECT_TRUE(stream) << stream.error().to_string();
  if (!stream) co_return;
  // The whole stream is read before anything is written back, so the dialler must finish its side
  // first, as round_trip does.
  auto bytes = co_await read_all(*stream->recv);
  co_await write_all(*stream->send, bytes);
}

// A connection dialled from `client` and accepted by `server`: the handshake needs both.
struct Pair {
  std::shared_ptr<Connection> dialled;
  std::shared_ptr<Connection> accepted;
};

asio::awaitable<std::shared_ptr<Connection>> dial(Node& client, EndpointAddr target, std::string alpn) {
  auto dialled = co_await client.endpoint->connect(std::move(target), std::move(alpn));
  EXPECT_TRUE(dialled) << dialled.error().to_string();
  co_return dialled ? *dialled : nullptr;
}

asio::awaitable<Pair> connect_pair(Node& client, Node& server, std::string alpn) {
  auto target = server.addr();
  // race on one thread: the test's io_context runs on this thread alone.
  auto both = dial(client, std::move(target), std::move(alpn)) && accept_one(*server.endpoint);
  // The && runs both coroutines side by side and resumes when both are done; awaiting the dial
  // alone would wait for a handshake that nobody accepts. A failed dial returns null instead of
  // throwing, so it does not cancel the accept.
  auto [dialled, accepted] = co_await std::move(both);
  co_return Pair{dialled, accepted};
}

// payload is taken by value because the coroutine may start after the caller's full expression has
// ended, when a temporary would be gone.
asio::awaitable<std::vector<std::uint8_t>> round_trip(std::shared_ptr<Connection> connection,
                                                      std::vector<std::uint8_t> payload) {
  auto stream = co_await connection->open_bi();
  EXPECT_TRUE(stream);
  if (!stream) co_return std::vector<std::uint8_t>{};
  co_await write_all(*stream->send, payload);
  co_return co_await read_all(*stream->recv);
}

TEST(QuicEndpoint, ConnectAcceptStreamsAndClose) {
  asio::io_context io;
  Node server(io, kServed);
  Node client(io, {});
  run(io, {&server, &client}, [&]() -> asio::awaitable<void> {
    auto [connection, accepted] = co_await connect_pair(client, server, "wendro/peer/2");
    if (!connection || !accepted) co_return;
    EXPECT_EQ(connection->alpn(), "wendro/peer/2");
    EXPECT_EQ(connection->remote_id(), server.key.public_key());
    EXPECT_EQ(accepted->alpn(), "wendro/peer/2");
    EXPECT_EQ(accepted->remote_id(), client.key.public_key()) << "the acceptor learns the dialler's id";

    // 4 MiB each way: more than the writer's window and the peer's stream window, so both
    // back-pressure paths run.
    auto payload = pattern(4 << 20, 131);
    // race on one thread: the test's io_context runs on this thread alone.
    auto both = round_trip(connection, payload) && echo_first_stream(accepted);
    auto back = co_await std::move(both);
    EXPECT_EQ(back.size(), payload.size());
    // Compared as a boolean so that a mismatch does not print megabytes; the size check above
    // gives the useful number.
    EXPECT_TRUE(back == payload);

    // Unidirectional streams are read whole up to a limit.
    auto hello = pattern(1024, 7);
    EXPECT_TRUE(co_await connection->send_uni(hello));
    // Exactly 1,024 bytes pass and 1,025 fail, so the limit is inclusive.
    auto heard = co_await accepted->accept_uni_read_to_end(1024);
    EXPECT_TRUE(heard) << heard.error().to_string();
    if (heard) {
      EXPECT_EQ(*heard, hello);
    }
    auto long_hello = pattern(1025, 7);
    EXPECT_TRUE(co_await connection->send_uni(long_hello));
    auto too_long = co_await accepted->accept_uni_read_to_end(1024);
    EXPECT_FALSE(too_long);
    if (!too_long) {
      EXPECT_EQ(too_long.error().to_string(), "the stream is longer than 1024 bytes");
    }

    connection->close(0, "done");
    auto seen = co_await accepted->closed();
    // The application flag separates a close requested by the other side's code from one made by
    // the transport; the code and reason then arrive unchanged.
    EXPECT_TRUE(seen.application);
    EXPECT_EQ(seen.code, 0u);
    EXPECT_EQ(seen.reason, "done");
    auto stale = co_await connection->open_bi();
    EXPECT_FALSE(stale) << "a closed connection opens no stream";
  });
}

asio::awaitable<void> refuse_next(std::shared_ptr<Endpoint> endpoint) {
  if (auto incoming = co_await endpoint->accept()) incoming->refuse();
}

asio::awaitable<void> accept_failing(std::shared_ptr<Endpoint> endpoint) {
  if (auto incoming = co_await endpoint->accept()) {
    auto accepted = co_await incoming->accept();
    EXPECT_FALSE(accepted) << "the acceptor counts no refused connection as accepted";
  }
}

// Every refusal reaches the dialler as a failed connect, well before the handshake time-out.
TEST(QuicEndpoint, RefusalsAreHeardByTheDialler) {
  struct Case {
    const char* name;
    bool dial_only_target;
    bool wrong_id;
    bool refuse;
    std::string alpn;
    std::string error_has;
  };
  const std::vector<Case> cases = {
      {"wrong endpoint id", false, true, false, "wendro/peer/2", "the endpoint's key is not the endpoint id dialled"},
      {"refused by the acceptor", false, false, true, "zaph/tunnel/1", "QUIC handshake failed"},
      {"a dial-only target", true, false, false, "zaph/tunnel/1", "QUIC handshake failed"},
      {"an unserved protocol", false, false, false, "wendro/unknown/9", "QUIC handshake failed"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    Node server(io, c.dial_only_target ? std::vector<std::string>{} : kServed);
    Node client(io, {});
    run(io, {&server, &client}, [&]() -> asio::awaitable<void> {
      // A dial-only server gets no accept at all, as it refuses by itself. In the remaining cases
      // an accept must be pending, and accept_failing checks that an attempt it receives yields no
      // connection.
      if (c.refuse) {
        asio::co_spawn(io, refuse_next(server.endpoint), asio::detached);
      } else if (!c.dial_only_target) {
        asio::co_spawn(io, accept_failing(server.endpoint), asio::detached);
      }
      auto target = server.addr();
      // Only the id changes. The address still leads to the real server, whose key then does not
      // match the id dialled.
      if (c.wrong_id) target.id = identity::generate_identity()->public_key();
      auto started = std::chrono::steady_clock::now();
      auto dialled = co_await client.endpoint->connect(target, c.alpn);
      EXPECT_FALSE(dialled);
      if (!dialled) {
        EXPECT_NE(dialled.error().to_string().find(c.error_has), std::string::npos) << dialled.error().to_string();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "heard, not timed out";
    });
  }
}

TEST(QuicEndpoint, ConnectionsFromOneSocketAreRoutedByConnectionId) {
  asio::io_context io;
  Node server(io, kServed);
  Node client(io, {});
  run(io, {&server, &client}, [&]() -> asio::awaitable<void> {
    auto executor = co_await asio::this_coro::executor;
    std::vector<std::shared_ptr<Connection>> dialled;
    // All three connections are opened before the payloads are sent, and dialled keeps them alive
    // together, so the server has to tell apart traffic arriving from one client address.
    for (int i = 0; i < 3; ++i) {
      auto pair = co_await connect_pair(client, server, "zaph/tunnel/1");
      if (!pair.dialled || !pair.accepted) co_return;
      dialled.push_back(pair.dialled);
      asio::co_spawn(executor, echo_first_stream(pair.accepted), asio::detached);
    }
    for (unsigned i = 0; i < dialled.size(); ++i) {
      // Sizes 200,000 to 200,002 and seeds 3 to 5 make each payload distinct, so bytes delivered
      // to the wrong connection would show.
      auto payload = pattern(200000 + i, 3 + i);
      auto back = co_await round_trip(dialled[i], payload);
      EXPECT_TRUE(back == payload) << "connection " << i << " got " << back.size() << " bytes";
    }
  });
}

TEST(QuicEndpoint, AcceptBiTimesOutAndADroppedConnectionCloses) {
  asio::io_context io;
  Node server(io, kServed);
  Node client(io, {});
  run(io, {&server, &client}, [&]() -> asio::awaitable<void> {
    auto [dialled, accepted] = co_await connect_pair(client, server, "zaph/tunnel/1");
    if (!dialled || !accepted) co_return;
    auto started = std::chrono::steady_clock::now();
    // Nobody opens a stream here, so only the time-out can end the wait. The connection survives
    // it, as the close below is still heard on it.
    auto none = co_await accepted->accept_bi(200ms);
    EXPECT_FALSE(none);
    if (!none) {
      EXPECT_EQ(none.error().to_string(), "timed out");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

    // Releases the dialler's reference with no explicit close. The other side still sees an
    // application close with code 0 and an empty reason.
    dialled.reset();
    auto seen = co_await accepted->closed();
    EXPECT_TRUE(seen.application);
    EXPECT_EQ(seen.code, 0u);
    EXPECT_EQ(seen.reason, "");
  });
}

}  // namespace
}  // namespace wendro::tunnel

#endif
