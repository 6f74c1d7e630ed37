/*
 * Tests the plain WebSocket client against small blocking servers over real loopback sockets. Each
 * server runs its function on a thread of its own, while the client coroutine runs on the test's
 * thread inside run. The server's destructor joins that thread, so a server function must be able
 * to end by itself, by the client leaving or by a flag. Whatever it captures by reference has to
 * be declared before the server.
 */
#include <sys/socket.h>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

#include "tests/support/eventually.hpp"
#include "tests/support/port_reservation.hpp"
#include "util/chunked/frames.hpp"
#include "util/client_auth/client_auth.hpp"
#include "util/client_auth/connect_node.hpp"
#include "util/client_auth/websocket_link.hpp"
#include "util/json/parser.hpp"
#include "util/pairing/proofs.hpp"

namespace wendro::client_auth {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// A listener on 127.0.0.1 that hands one accepted socket to `serve` on its own thread.
class OneShotServer {
 public:
  // Listening starts before the thread does, so port() is valid and a client can connect as soon
  // as the constructor returns; an early connection waits in the backlog.
  explicit OneShotServer(std::function<void(tcp::socket)> serve) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this, serve] {
      boost::system::error_code ec;
      tcp::socket s(io_);
      acceptor_.accept(s, ec);
      // The shutdown in the destructor makes accept fail, and then serve is not called.
      if (!ec) serve(std::move(s));
    });
  }
  ~OneShotServer() {
    // A close alone does not wake a thread blocked in accept; a shutdown does.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    boost::system::error_code ec;
    acceptor_.close(ec);
    // Waits for serve to return, so a serve that blocks would hang the test here.
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

// The future carries the result out of the coroutine, and get rethrows an exception the task ended
// with.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto done = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return done.get();
}

// The error of a plain connection attempt, or none when it connected.
std::optional<Error> connect_error(std::uint16_t port, std::chrono::milliseconds timeout) {
  // The captured values live in the lambda object, which lasts until run has returned.
  return run([=]() -> asio::awaitable<std::optional<Error>> {
    auto node = co_await connect_node_plain("127.0.0.1", port, timeout);
    if (node) co_return std::nullopt;
    co_return node.error();
  }());
}

identity::NodeIdentity node_identity() {
  crypto::Key32 seed;
  seed.fill(0x33);
  return identity::IdentityKeyPair::from_seed(seed)->identity();
}

TEST(WebSocketLink, ProofArrivesAsChunkFramesOverARealSocket) {
  identity::NodeIdentity presented = node_identity();
  OneShotServer server([&](tcp::socket s) {
    beast::websocket::stream<tcp::socket> ws(std::move(s));
    ws.accept();
    beast::flat_buffer buf;
    ws.read(buf);
    auto request = *json::parse(beast::buffers_to_string(buf.data()));
    auto nonce = *pairing::parse_nonce_hex(request.find("nonce")->as_string());
    // The proof uses the nonce just received, so a fixed reply would not verify.
    std::string reply = R"({"type":"identity_proof","node_id":"node-7","node_proof":")" +
                        pairing::identity_proof("tok", presented.key, nonce) + "\"}";
    // A control frame ahead of the reply must not disturb the client's wait for the proof.
    ws.ping({});
    ws.binary(true);
    // Cuts the reply into pieces of 40 bytes, the final one possibly shorter: 100 bytes give 40,
    // 40 and 20. With exactly 80 bytes the piece at 40 is already the last, since 40 + 40 >= 80,
    // so no empty frame follows.
    for (std::size_t i = 0; i < reply.size(); i += 40) {
      bool last = i + 40 >= reply.size();
      ws.write(asio::buffer(chunked::encode_chunk_frame(3, last, std::string_view(reply).substr(i, 40))));
    }
    boost::system::error_code ec;
    ws.read(buf, ec);  // until the client goes
  });
  auto result = run([&]() -> asio::awaitable<Result<std::string>> {
    // The host has spaces around it, and the test passes only if the client still connects.
    auto node = co_await connect_node_plain(" 127.0.0.1 ", server.port(), std::chrono::seconds(5));
    if (!node) co_return std::unexpected(node.error());
    WebSocketLink link(**node);
    // The outcome is kept while the stream is closed. That close ends the server's final read,
    // which the join in its destructor waits for.
    auto proven = co_await client_auth_handshake(link, "tok", presented);
    (*node)->stream().close();
    if (!proven) co_return std::unexpected(proven.error().error);
    co_return *proven;
  }());
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(*result, "node-7");
}

TEST(WebSocketLink, NodeDroppingTheConnectionHasClosedIt) {
  OneShotServer server([](tcp::socket s) {
    beast::websocket::stream<tcp::socket> ws(std::move(s));
    ws.accept();
    beast::flat_buffer buf;
    // Reading the request first means the client has already sent it and depends on a reply when
    // the connection ends.
    ws.read(buf);
    // No close frame: the TCP connection just ends.
    boost::system::error_code ec;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws.next_layer().close(ec);
  });
  auto result = run([&]() -> asio::awaitable<Result<std::string>> {
    auto node = co_await connect_node_plain("127.0.0.1", server.port(), std::chrono::seconds(5));
    if (!node) co_return std::unexpected(node.error());
    WebSocketLink link(**node);
    auto node_identity_arg = node_identity();
    auto proven = co_await client_auth_handshake(link, "tok", std::move(node_identity_arg));
    if (!proven) co_return std::unexpected(proven.error().error);
    co_return *proven;
  }());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "the node closed the connection during the handshake");
}

TEST(WebSocketLink, ServerThatDoesNotSpeakPlainHttp) {
  OneShotServer server([](tcp::socket s) {
    char buf[512];
    boost::system::error_code ec;
    // Takes in request bytes before answering, so the client has begun its upgrade when the alert
    // arrives.
    s.read_some(asio::buffer(buf), ec);
    // What a TLS-only port sends back to a plain request: an alert record.
    asio::write(s, asio::buffer(std::string("\x15\x03\x03\x00\x02\x02\x46", 7)), ec);
    s.shutdown(tcp::socket::shutdown_both, ec);
  });
  auto r = connect_error(server.port(), std::chrono::seconds(5));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->to_string(),
            "failed to connect to ws://127.0.0.1:" + std::to_string(server.port()) +
                "/ws: the daemon did not answer plain HTTP. A daemon older than 1.15 with a TLS certificate "
                "configured serves only TLS here; update that node (`wendro doctor --fix` from an elevated shell on "
                "it)");
}

// A loopback port nobody listens on is refused inside connect() itself: the failure is the
// system's, named with the address, and comes at once rather than at the deadline.
TEST(WebSocketLink, APortNobodyListensOnIsRefusedAtOnce) {
  // Held for the whole test, so the port stays reserved while the client tries it.
  const test_support::PortReservation closed;
  const auto started = std::chrono::steady_clock::now();
  auto r = connect_error(closed.port(), std::chrono::seconds(10));
  ASSERT_TRUE(r);
  // The reason is taken from the system category, so the expected text follows the platform's own
  // wording.
  EXPECT_EQ(r->to_string(), "failed to connect to ws://127.0.0.1:" + std::to_string(closed.port()) +
                                "/ws: " + std::system_category().message(ECONNREFUSED));
  // Half of the 10 second timeout: a refusal noticed only at the deadline would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(WebSocketLink, OneDeadlineCoversTheUpgrade) {
  // Atomic because the test thread sets it while the server thread polls it.
  std::atomic<bool> release{false};
  // The socket parameter keeps the connection open while the function waits, so the client sees
  // silence and not a close.
  OneShotServer server([&](tcp::socket) {
    // A server that accepts and never answers the upgrade, until the test is done.
    (void)test_support::eventually([&] { return release.load(); }, std::chrono::seconds(10));
  });
  // The TCP connect succeeds, so the 200 ms can only run out while waiting for the upgrade
  // response.
  auto r = connect_error(server.port(), std::chrono::milliseconds(200));
  // Set before the assertions, because a failing ASSERT returns at once and the server's join
  // would then wait for the 10 second limit.
  release = true;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->to_string(), "timed out connecting to ws://127.0.0.1:" + std::to_string(server.port()) + "/ws");
}

}  // namespace
}  // namespace wendro::client_auth
