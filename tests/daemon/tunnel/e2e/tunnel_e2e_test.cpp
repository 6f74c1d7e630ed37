// A daemon with the tunnel enabled and the test relay: it logs its bound endpoint, a client that
// reaches it by endpoint id through the relay signs in with the admin token and is answered, and
// connections it must not serve are closed with their reason, and a trusted web relay's HTTP
// exchange is answered by the node's own watch API.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "daemon/tunnel/dialer.hpp"
#include "tests/daemon/startup/daemon_process.hpp"
#include "tests/support/tunnel_relay.hpp"
#include "tunnel/endpoint.hpp"
#include "tunnel/frame.hpp"
#include "tunnel/websocket_channel.hpp"
#include "util/client_auth/client_auth.hpp"
#include "util/client_auth/connect_node.hpp"

namespace wendro::daemon::process_test {
namespace {

namespace asio = boost::asio;

class TunnelE2e : public DaemonProcess {
 protected:
  void SetUp() override {
    DaemonProcess::SetUp();
    std::ofstream(config_, std::ios::app) << "\n[tunnel]\nenabled = true\nrelay_url = \"" << relay_.url << "\"\n";
  }

  // Starts the daemon and gives its endpoint id from the bound line of its log.
  std::string start_bound() {
    pid_ = start(0);
    EXPECT_TRUE(wait_for_log(0, "Wendro Tunnel endpoint bound"));
    std::smatch found;
    auto log = slurp(stderr_of(0));
    EXPECT_TRUE(std::regex_search(log, found, std::regex("endpoint_id=\"?([0-9a-f]{64})")));
    return found.size() > 1 ? found[1].str() : std::string();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    asio::io_context io;
    std::optional<T> out;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
      if (e) std::rethrow_exception(e);
      out = std::move(value);
      io.stop();
    });
    io.run_for(60s);
    EXPECT_TRUE(out) << "did not end in time";
    return out ? std::move(*out) : T{};
  }

  test_support::TunnelRelay relay_;
  pid_t pid_ = -1;
};

// Has the node prove it knows the token, signs in with it over the tunnel, then asks for a
// keepalive answer.
asio::awaitable<std::string> sign_in_over_tunnel(std::string endpoint_id, std::string relay) {
  auto executor = co_await asio::this_coro::executor;
  auto dialer = tunnel::TunnelDialer::dial_only(executor, *identity::generate_identity(), relay);
  auto socket = co_await dialer->open_tunnel_stream(endpoint_id, std::nullopt, "zaph/tunnel/1");
  if (!socket) co_return "open failed: " + socket.error().to_string();
  auto ws = std::make_unique<net::WebSocket>(wendro::tunnel::tunnel_websocket(executor, std::move(*socket)));
  client_auth::ConnectedNode node(std::move(ws));
  auto presented = identity::parse_identity_hex(endpoint_id);
  if (!presented) co_return "bad id";
  auto signed_in = co_await client_auth::client_auth_handshake(node.link(), kToken, *presented);
  if (!signed_in) co_return "identity proof failed: " + signed_in.error().error.to_string();
  std::string auth = std::string(R"({"type":"auth","token":")") + kToken + R"("})";
  if (auto ec = co_await node.socket().write_text(auth)) co_return "write failed";
  auto [aec, result] = co_await node.socket().read();
  if (aec || result.data.find(R"("success":true)") == std::string::npos) co_return "sign-in failed: " + result.data;
  if (auto ec = co_await node.socket().write_text(R"({"type":"keepalive"})")) co_return "write failed";
  for (int i = 0; i < 50; ++i) {
    auto [ec, message] = co_await node.socket().read();
    if (ec) co_return "read failed: " + ec.message();
    if (message.data.find("\"keepalive_ack\"") != std::string::npos) co_return "keepalive_ack";
  }
  co_return "no keepalive_ack";
}

// The reason the daemon closes a connection with `alpn` for.
asio::awaitable<std::string> close_reason(std::string endpoint_id, std::string relay, std::string alpn) {
  auto executor = co_await asio::this_coro::executor;
  auto endpoint = wendro::tunnel::bind_tunnel_endpoint(executor, *identity::generate_identity(), relay, false);
  if (!endpoint) co_return "bind failed";
  auto address = tunnel::tunnel_endpoint_addr(endpoint_id, relay);
  if (!address) co_return "bad address";
  auto connection = co_await (*endpoint)->connect(*address, alpn);
  if (!connection) co_return "connect failed: " + connection.error().to_string();
  auto closed = co_await (*connection)->closed();
  (*endpoint)->close();
  co_return closed.reason;
}

TEST_F(TunnelE2e, AClientSignsInThroughTheRelayByEndpointId) {
  auto id = start_bound();
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(run(sign_in_over_tunnel(id, relay_.url)), "keepalive_ack");
  EXPECT_TRUE(wait_for_log(0, "tunnel client connected"));
  // The endpoint and its tasks end with the run.
  ::kill(pid_, SIGINT);
  EXPECT_EQ(wait_exit(pid_), 0);
}

TEST_F(TunnelE2e, ConnectionsItDoesNotServeAreClosedWithTheirReason) {
  auto id = start_bound();
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(run(close_reason(id, relay_.url, "wendro/web-relay/1")), "untrusted web relay");
  EXPECT_EQ(run(close_reason(id, relay_.url, "wendro/peer/2")), "no cluster") << "a standalone daemon";
}

// One watch API request relayed as a trusted web relay would: the frames that come back.
asio::awaitable<std::vector<std::string>> relayed_watch_request(std::string endpoint_id, std::string relay,
                                                               identity::IdentityKeyPair relay_identity) {
  std::vector<std::string> got;
  auto executor = co_await asio::this_coro::executor;
  auto endpoint = wendro::tunnel::bind_tunnel_endpoint(executor, relay_identity, relay, false);
  if (!endpoint) co_return got;
  auto address = tunnel::tunnel_endpoint_addr(endpoint_id, relay);
  if (!address) co_return got;
  auto connection = co_await (*endpoint)->connect(*address, "wendro/web-relay-http/1");
  if (!connection) co_return std::vector<std::string>{"connect failed: " + connection.error().to_string()};
  std::string hello = R"({"client_id":"c0ffee"})";
  std::vector<std::uint8_t> bytes(hello.begin(), hello.end());
  (void)co_await (*connection)->send_uni(bytes);
  auto stream = co_await (*connection)->open_bi();
  if (!stream) co_return std::vector<std::string>{"no stream"};
  auto head = wendro::tunnel::TunnelFrame::text(R"({"method":"GET","path":"/api/watch/v1/overview","cap":"bogus"})");
  (void)co_await wendro::tunnel::write_tunnel_frame(*stream->send, head);
  (void)co_await wendro::tunnel::finish_tunnel_stream(*stream->send);
  wendro::tunnel::TunnelFrameReader reader{*stream->recv, wendro::tunnel::kLaterTunnelFrameLimit};
  for (;;) {
    auto frame = co_await wendro::tunnel::read_tunnel_frame(reader);
    if (!frame || !*frame) {
      got.push_back(frame ? "end" : "reset");
      break;
    }
    got.push_back((*frame)->payload);
  }
  (*endpoint)->close();
  co_return got;
}

TEST_F(TunnelE2e, ATrustedWebRelaysHttpExchangeIsAnsweredByTheWatchApi) {
  auto relay_identity = identity::generate_identity();
  ASSERT_TRUE(relay_identity);
  std::ofstream(config_, std::ios::app) << "trusted_web_relays = [\"" << identity::public_key_hex(*relay_identity)
                                        << "\"]\n";
  auto id = start_bound();
  ASSERT_EQ(id.size(), 64u);
  auto frames = run(relayed_watch_request(id, relay_.url, *relay_identity));
  ASSERT_EQ(frames.size(), 3u) << (frames.empty() ? "" : frames[0]);
  // An unknown capability: the watch API's own refusal, unsigned, as JSON.
  EXPECT_EQ(frames[0], R"({"status":401,"content_type":"application/json"})");
  EXPECT_NE(frames[1].find(R"("error":)"), std::string::npos) << frames[1];
  EXPECT_EQ(frames[2], "end");
}

}  // namespace
}  // namespace wendro::daemon::process_test
