// The acceptor over the in-memory transport: each protocol and trust sorted to its path or its
// close reason, a tunnel client served over its first stream with its synthetic address and a
// pre-auth permit given back, the closes for no stream in time and a full limiter, and a web
// relay's HTTP exchanges (their wire form, the four slots, the time-out and the idle close).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/tunnel/acceptor.hpp"
#include "daemon/tunnel/web_relay_http.hpp"
#include "tunnel/endpoint.hpp"
#include "tunnel/frame.hpp"
#include "tunnel/pump.hpp"
#include "tunnel/transport/loopback_transport.hpp"

namespace wendro::daemon::tunnel {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using wendro::tunnel::TunnelFrame;

// Use has an order: bind the remote, call accept_next once for each connection, then call run.
// Everything shares one io_context driven by the test's thread, so what the handlers set can be
// read after run without locking.
struct Harness {
  asio::io_context io;
  wendro::tunnel::LoopbackNetwork network;
  crypto::Key32 node_id{7};
  crypto::Key32 relay_id{8};
  crypto::Key32 client_id{9};
  std::shared_ptr<wendro::tunnel::Endpoint> node;
  std::shared_ptr<TunnelAcceptServices> services = std::make_shared<TunnelAcceptServices>();
  // Empty until serve_client runs, so an empty value after run proves that no client loop was
  // entered.
  std::optional<server::ConnTransport> served_transport;
  bool peer_served = false;

  Harness() {
    node = network.bind(node_id, {wendro::tunnel::kTunnelAlpns.begin(), wendro::tunnel::kTunnelAlpns.end()});
    services->limiter = PreAuthLimiter::create(64, 32, 64);
    // Short enough that the "timeout" cases end well inside the 20 seconds that run allows.
    services->stream_wait = 200ms;
    // The client loop's stand-in: answers the first message and ends.
    services->serve_client = [this](net::WebSocket ws, server::ConnTransport transport,
                                    PreAuthPermit) -> asio::awaitable<void> {
      // The permit is an unnamed by-value parameter and so lives in the coroutine's frame. It goes
      // when this coroutine ends, which the tests rely on when they expect no open permits.
      served_transport = transport;
      auto [ec, message] = co_await ws.read();
      if (!ec) (void)co_await ws.write_text("echo " + message.data);
    };
  }

  // Accepts one connection on the node; `remote` dials it with `alpn`.
  void accept_next(bool trust_remote) {
    auto trusted = std::make_shared<wendro::tunnel::TrustedRelays>();
    // Only relay_id can become trusted. A remote bound with client_id stays untrusted even after
    // accept_next(true), which the refusal table uses for its "untrusted web relay" rows.
    if (trust_remote) trusted->insert(relay_id);
    // Nothing moves before run drives io, so the accept is queued ahead of the dial that the test
    // body makes.
    asio::co_spawn(io, accept_one(trusted), asio::detached);
  }
  asio::awaitable<void> accept_one(std::shared_ptr<wendro::tunnel::TrustedRelays> trusted) {
    auto incoming = co_await node->accept();
    if (incoming) co_await accept_tunnel_connection(io.get_executor(), std::move(incoming), trusted, services);
  }

  // body is held here until the loop returns. The test coroutines are lambdas, and their captures
  // live in the lambda object and not in the coroutine frame, so dropping it earlier would leave
  // them with dangling captures.
  void run(std::function<asio::awaitable<void>()> body) {
    bool done = false;
    asio::co_spawn(io, body(), [&](std::exception_ptr e) {
      done = true;
      // Stopping ends run_for at once instead of leaving it to wait for timers of the acceptor.
      // Work still queued then does not run, so whatever a test checks afterwards must have
      // happened before this point. An exception from the body leaves through run_for and reaches
      // the test.
      io.stop();
      if (e) std::rethrow_exception(e);
    });
    // The limit turns a hang into a failed check on done.
    io.run_for(20s);
    EXPECT_TRUE(done);
  }
};

asio::awaitable<std::string> close_reason(std::shared_ptr<wendro::tunnel::Endpoint> from, crypto::Key32 to,
                                          std::string alpn) {
  wendro::tunnel::EndpointAddr target{to, std::nullopt, {}};
  auto connection = co_await from->connect(target, alpn);
  if (!connection) co_return "connect failed";
  // The connection is left without a stream or a hello, so an acceptor that does not refuse it
  // outright must run into its wait and close with "timeout".
  auto closed = co_await (*connection)->closed();
  co_return closed.reason;
}

TEST(TunnelAcceptor, RefusalsCloseWithTheirReason) {
  struct Case {
    std::string alpn;
    bool from_relay;
    bool clustering;
    std::string reason;
  };
  // In the third row a cluster is set up and the relay is still refused, so a working cluster does
  // not help a relay. The two "timeout" rows got past the trust checks and fail only because
  // nothing follows the connect.
  const std::vector<Case> cases = {
      {"wendro/web-relay/1", false, true, "untrusted web relay"},
      {"wendro/web-relay-http/1", false, true, "untrusted web relay"},
      {"wendro/peer/2", true, true, "web relays are not cluster peers"},
      {"zaph/tunnel/1", true, true, "web relays must use the web relay protocol"},
      {"wendro/peer/2", false, false, "no cluster"},
      {"zaph/tunnel/1", false, true, "timeout"},  // no stream opened in time
      {"wendro/web-relay/1", true, true, "timeout"},  // no hello in time
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.alpn + (c.from_relay ? " from the relay" : ""));
    Harness h;
    // Otherwise serve_peer stays unset, which is how a node without a cluster looks to the
    // acceptor. When it is set, a call raises peer_served and the check after run fails.
    if (c.clustering) {
      h.services->serve_peer = [&](std::shared_ptr<net::WebSocket>, crypto::Key32) -> asio::awaitable<Result<void>> {
        h.peer_served = true;
        co_return Result<void>{};
      };
    }
    auto remote = h.network.bind(c.from_relay ? h.relay_id : h.client_id, {});
    h.accept_next(true);
    h.run([&]() -> asio::awaitable<void> {
      auto reason = co_await close_reason(remote, h.node_id, c.alpn);
      EXPECT_EQ(reason, c.reason);
    });
    EXPECT_FALSE(h.peer_served);
    EXPECT_EQ(h.services->limiter->open_permits(), 0u) << "every permit is given back";
  }
}

TEST(TunnelAcceptor, ATunnelClientIsServedOverItsFirstStream) {
  Harness h;
  auto client = h.network.bind(h.client_id, {});
  h.accept_next(false);
  h.run([&]() -> asio::awaitable<void> {
    wendro::tunnel::EndpointAddr target{h.node_id, std::nullopt, {}};
    auto connection = co_await client->connect(target, "zaph/tunnel/1");
    EXPECT_TRUE(connection);
    // The ASSERT macros of gtest contain a plain return, which a coroutine may not use, so
    // coroutines here pair EXPECT with an explicit co_return.
    if (!connection) co_return;
    auto stream = co_await (*connection)->open_bi();
    EXPECT_TRUE(stream);
    if (!stream) co_return;
    auto socket = wendro::tunnel::pump_tunnel(h.io.get_executor(), std::move(*stream));
    auto hello = TunnelFrame::text("hi");
    (void)co_await socket->send(std::move(hello));
    auto answer = co_await socket->next();
    EXPECT_TRUE(answer && *answer && (*answer)->payload == "echo hi");
    // The acceptor closes with "done" after serve_client has returned, so waiting here lets the
    // client loop finish before the end of this body stops the io_context.
    auto closed = co_await (*connection)->closed();
    EXPECT_EQ(closed.reason, "done");
  });
  ASSERT_TRUE(h.served_transport);
  auto synthetic = wendro::tunnel::tunnel_client_peer_addr(h.client_id);
  EXPECT_EQ(h.served_transport->peer, synthetic.address());
  EXPECT_EQ(h.served_transport->peer_port, synthetic.port());
  EXPECT_TRUE(h.served_transport->encrypted());
  EXPECT_EQ(h.services->limiter->open_permits(), 0u);
}

// A trusted relay's client: its hello names the client, whose synthetic address the loop gets.
asio::awaitable<std::string> relay_client(Harness& h, std::shared_ptr<wendro::tunnel::Endpoint> relay,
                                          std::string hello) {
  wendro::tunnel::EndpointAddr target{h.node_id, std::nullopt, {}};
  auto connection = co_await relay->connect(target, "wendro/web-relay/1");
  if (!connection) co_return "connect failed";
  std::vector<std::uint8_t> bytes(hello.begin(), hello.end());
  (void)co_await (*connection)->send_uni(bytes);
  auto stream = co_await (*connection)->open_bi();
  if (!stream) co_return "no stream";
  auto socket = wendro::tunnel::pump_tunnel(h.io.get_executor(), std::move(*stream));
  auto text = TunnelFrame::text("hi");
  (void)co_await socket->send(std::move(text));
  auto answer = co_await socket->next();
  if (answer && *answer) co_return (*answer)->payload;
  auto closed = co_await (*connection)->closed();
  co_return "closed " + closed.reason;
}

TEST(TunnelAcceptor, ATrustedRelaysClientIsServedUnderItsClientsAddress) {
  struct Case {
    std::string hello;
    std::string outcome;
  };
  // The second hello is well-formed JSON with the right key, so its refusal shows that the id
  // itself is checked and not just the syntax.
  const std::vector<Case> cases = {
      {R"({"client_id":"abc123"})", "echo hi"},
      {R"({"client_id":"ABC"})", "closed bad hello"},
      {"not json", "closed bad hello"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.hello);
    Harness h;
    auto relay = h.network.bind(h.relay_id, {});
    h.accept_next(true);
    h.run([&]() -> asio::awaitable<void> {
      auto outcome = co_await relay_client(h, relay, c.hello);
      EXPECT_EQ(outcome, c.outcome);
    });
    if (c.outcome == "echo hi") {
      ASSERT_TRUE(h.served_transport);
      // The address is worked out from the relay's key and the client id together, so the acceptor
      // must have used both the dialing relay and the id in its hello.
      auto synthetic = wendro::tunnel::web_relay_client_address(h.relay_id, "abc123");
      EXPECT_EQ(h.served_transport->peer, synthetic.address());
      EXPECT_EQ(h.served_transport->peer_port, synthetic.port());
    } else {
      EXPECT_FALSE(h.served_transport);
    }
    EXPECT_EQ(h.services->limiter->open_permits(), 0u);
  }
}

TEST(TunnelAcceptor, AFullLimiterClosesBusy) {
  Harness h;
  // Zero capacity makes the very first connection one too many. The limiter is replaced before
  // run, while the acceptor has not yet asked for a permit.
  h.services->limiter = PreAuthLimiter::create(0, 0, 0);
  auto client = h.network.bind(h.client_id, {});
  h.accept_next(false);
  h.run([&]() -> asio::awaitable<void> {
    auto reason = co_await close_reason(client, h.node_id, "zaph/tunnel/1");
    EXPECT_EQ(reason, "busy");
  });
  EXPECT_FALSE(h.served_transport);
}


// The watch API's stand-in: reads the head, and for a "POST" head the body within 16 bytes;
// answers with what it read, signed for a "signed" head. Remembers the client's address.
asio::awaitable<std::optional<server::RelayedReply>> echo_exchange(server::RelayFrameReader frames,
                                                                   asio::ip::address client,
                                                                   std::shared_ptr<asio::ip::address> seen) {
  *seen = client;
  // A head that is missing, binary or too long ends the exchange with no reply, which the relay
  // sees as a dropped stream. A bad body differs: the head was readable, so an answer with 413 or
  // 400 is sent.
  auto head = co_await frames(kMaxWebRelayRequestHead);
  if (!head) co_return std::nullopt;
  server::RelayedReply reply{.status = 200, .body = *head};
  if (*head == "signed") {
    reply.signature = "sig";
    reply.retry_after = 7;
  }
  if (*head == "POST") {
    auto body = co_await frames(16);
    if (body) {
      reply.body = *body;
    } else {
      // Only too_large is told apart: 17 bytes against the limit of 16 give 413, while a text body
      // or a stream that ended without one gives 400.
      reply.status = body.error().too_large ? 413 : 400;
      reply.body = "refused";
    }
  }
  co_return reply;
}

struct HttpHarness : Harness {
  std::shared_ptr<asio::ip::address> seen = std::make_shared<asio::ip::address>();
  HttpHarness() {
    // seen is captured by value as a shared pointer, so a handler keeps the address alive by
    // itself and does not depend on the harness.
    services->serve_http = [seen = seen](server::RelayFrameReader frames, asio::ip::address client) {
      return echo_exchange(std::move(frames), client, seen);
    };
  }
};

// The kind is written in front because it carries meaning: a reply has its head as text and its
// body as binary.
std::string frame_text(const TunnelFrame& f) {
  return std::string(f.kind == wendro::tunnel::TunnelFrameKind::text ? "text " : "binary ") + f.payload;
}

// A web relay HTTP connection whose hello names client "abc123".
asio::awaitable<std::shared_ptr<wendro::tunnel::Connection>> relay_http_connection(
    HttpHarness& h, std::shared_ptr<wendro::tunnel::Endpoint> relay) {
  wendro::tunnel::EndpointAddr target{h.node_id, std::nullopt, {}};
  auto connection = co_await relay->connect(target, "wendro/web-relay-http/1");
  if (!connection) co_return nullptr;
  std::string hello = R"({"client_id":"abc123"})";
  std::vector<std::uint8_t> bytes(hello.begin(), hello.end());
  (void)co_await (*connection)->send_uni(bytes);
  co_return *connection;
}

// Sends `frames` on a new stream (finished unless told otherwise).
asio::awaitable<wendro::tunnel::StreamPair> send_exchange(wendro::tunnel::Connection& connection,
                                                          std::vector<TunnelFrame> frames, bool finish = true) {
  auto stream = co_await connection.open_bi();
  EXPECT_TRUE(stream);
  if (!stream) co_return wendro::tunnel::StreamPair{};
  for (const auto& f : frames) (void)co_await wendro::tunnel::write_tunnel_frame(*stream->send, f);
  // On a stream left unfinished the acceptor learns neither that a body comes nor that none will,
  // so the exchange stays open and keeps its slot.
  if (finish) (void)co_await wendro::tunnel::finish_tunnel_stream(*stream->send);
  co_return std::move(*stream);
}

// What comes back: each frame, then "end" or "reset" (the stream dropped unanswered).
asio::awaitable<std::vector<std::string>> read_answer(wendro::tunnel::StreamPair& stream) {
  wendro::tunnel::TunnelFrameReader reader{*stream.recv, wendro::tunnel::kLaterTunnelFrameLimit};
  std::vector<std::string> got;
  for (;;) {
    auto f = co_await wendro::tunnel::read_tunnel_frame(reader);
    // A failed read stands for a dropped stream, and a successful read with no frame in it for a
    // finished one, so an answer cut short cannot pass for a complete one.
    if (!f) {
      got.push_back("reset");
      break;
    }
    if (!*f) {
      got.push_back("end");
      break;
    }
    got.push_back(frame_text(**f));
  }
  co_return got;
}

// Whether every pre-auth permit came back within a second (an exchange ends just after its reply).
asio::awaitable<bool> permits_back(Harness& h) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  // 200 rounds of 5 ms make up the second. The polling must happen inside run, since the exchanges
  // advance only while the loop is driven.
  for (int i = 0; i < 200 && h.services->limiter->open_permits() != 0; ++i) {
    tick.expires_after(5ms);
    co_await tick.async_wait(asio::use_awaitable);
  }
  co_return h.services->limiter->open_permits() == 0;
}

TEST(WebRelayHttp, AnExchangeIsOneHeadOneBodyAndTheEndOrNothingAtAll) {
  const std::string plain = R"(text {"status":200,"content_type":"application/json"})";
  const std::vector<std::string> released = {"reset"};
  struct Case {
    std::string name;
    std::vector<TunnelFrame> frames;
    std::vector<std::string> answer;
  };
  const std::vector<Case> cases = {
      {"a head", {TunnelFrame::text("GET")}, {plain, "binary GET", "end"}},
      {"a signed reply",
       {TunnelFrame::text("signed")},
       {R"(text {"status":200,"content_type":"application/json","resp_sig":"sig","retry_after":7})",
        "binary signed", "end"}},
      {"a body", {TunnelFrame::text("POST"), TunnelFrame::binary("the body")}, {plain, "binary the body", "end"}},
      {"a text body",
       {TunnelFrame::text("POST"), TunnelFrame::text("the body")},
       {R"(text {"status":400,"content_type":"application/json"})", "binary refused", "end"}},
      {"no body",
       {TunnelFrame::text("POST")},
       {R"(text {"status":400,"content_type":"application/json"})", "binary refused", "end"}},
      {"a body over the limit",
       {TunnelFrame::text("POST"), TunnelFrame::binary(std::string(17, 'b'))},
       {R"(text {"status":413,"content_type":"application/json"})", "binary refused", "end"}},
      {"a binary head", {TunnelFrame::binary("GET")}, released},
      {"a head over 8,192 bytes", {TunnelFrame::text(std::string(8193, 'h'))}, released},
      {"no head", {}, released},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpHarness h;
    auto relay = h.network.bind(h.relay_id, {});
    h.accept_next(true);
    h.run([&]() -> asio::awaitable<void> {
      auto connection = co_await relay_http_connection(h, relay);
      if (!connection) co_return;
      auto stream = co_await send_exchange(*connection, c.frames);
      auto answer = co_await read_answer(stream);
      EXPECT_EQ(answer, c.answer);
      EXPECT_TRUE(co_await permits_back(h)) << "every exchange gives its permit back";
    });
    // This holds for the rows without an answer too: the handler notes the address before it reads
    // the head, so even a refused head reaches it under the right client.
    EXPECT_EQ(*h.seen, wendro::tunnel::web_relay_client_address(h.relay_id, "abc123").address());
  }
}

TEST(WebRelayHttp, AFifthConcurrentExchangeIsDroppedWhileFourRun) {
  HttpHarness h;
  auto relay = h.network.bind(h.relay_id, {});
  h.accept_next(true);
  h.run([&]() -> asio::awaitable<void> {
    auto connection = co_await relay_http_connection(h, relay);
    if (!connection) co_return;
    // Four exchanges wait for their bodies.
    const std::vector<TunnelFrame> post = {TunnelFrame::text("POST")};
    const std::vector<TunnelFrame> get = {TunnelFrame::text("GET")};
    std::vector<wendro::tunnel::StreamPair> waiting;
    for (int i = 0; i < 4; ++i) {
      auto stream = co_await send_exchange(*connection, post, false);
      waiting.push_back(std::move(stream));
    }
    // The fifth is a complete GET that would be answered if a slot were free, so its reset comes
    // from the limit of four. The others are still waiting for their second frame, as their
    // streams were left open.
    auto fifth = co_await send_exchange(*connection, get);
    auto dropped = co_await read_answer(fifth);
    EXPECT_EQ(dropped, std::vector<std::string>{"reset"});
    // The late bodies show that dropping the fifth left the four running exchanges untouched.
    for (auto& stream : waiting) {
      const auto late = TunnelFrame::binary("late");
      (void)co_await wendro::tunnel::write_tunnel_frame(*stream.send, late);
      (void)co_await wendro::tunnel::finish_tunnel_stream(*stream.send);
      auto answer = co_await read_answer(stream);
      EXPECT_EQ(answer.size(), 3u);
      // EXPECT does not stop the coroutine, so the size is tested again before the body is
      // indexed.
      if (answer.size() == 3) {
        EXPECT_EQ(answer[1], "binary late");
      }
    }
    // The slots are free again.
    auto after = co_await send_exchange(*connection, get);
    auto answered = co_await read_answer(after);
    EXPECT_EQ(answered.size(), 3u);
  });
}

TEST(WebRelayHttp, AStalledExchangeTimesOutAndAQuietConnectionClosesIdle) {
  HttpHarness h;
  // The exchange limit is well below the idle limit of 400 ms, so the stalled exchange is given up
  // first while the connection stays open. The idle close then comes from the quiet that follows.
  h.services->exchange_timeout = 150ms;
  h.services->http_idle = 400ms;
  auto relay = h.network.bind(h.relay_id, {});
  h.accept_next(true);
  h.run([&]() -> asio::awaitable<void> {
    auto connection = co_await relay_http_connection(h, relay);
    if (!connection) co_return;
    // The body never comes.
    const std::vector<TunnelFrame> post = {TunnelFrame::text("POST")};
    auto stalled = co_await send_exchange(*connection, post, false);
    auto abandoned = co_await read_answer(stalled);
    EXPECT_EQ(abandoned, std::vector<std::string>{"reset"});
    EXPECT_TRUE(co_await permits_back(h)) << "the abandoned exchange gave its permit back";
    auto closed = co_await connection->closed();
    EXPECT_EQ(closed.reason, "idle");
  });
}

}  // namespace
}  // namespace wendro::daemon::tunnel
