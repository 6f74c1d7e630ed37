// A client may send more than the server reads before its answer: its first frames in the same
// write as its upgrade request, a body or more requests behind a request the server answers and
// closes on. The server must not reset the connection over those unread bytes: the client's
// write completes and it reads the answer as it would without them.
#include <atomic>
#include <future>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "server_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::testing {
namespace {
using namespace std::chrono_literals;

const std::string kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
// More than one read takes: some of it is still unread when the answer goes out.
const std::string kBehind(256 * 1024, '\x81');

struct Exchange {
  boost::system::error_code write_ec;
  std::optional<Reply> reply;
};

// What a plain client does: one write of everything, then the read of the answer. A write that
// fails is the client's failure, whatever the socket still holds. Its send buffer is small, so
// that the write is still going when the answer comes, as over a slower network than loopback.
Exchange send_then_read(std::uint16_t port, const std::string& bytes) {
  RawClient c(port);
  c.socket().set_option(asio::socket_base::send_buffer_size(8 * 1024));
  Exchange out;
  asio::write(c.socket(), asio::buffer(bytes), out.write_ec);
  if (!out.write_ec) out.reply = c.reply();
  return out;
}

class UnreadBytesTest : public ServerTest {
 protected:
  // The "/ws" route answers `answer` (keep-alive as `keep`); "/metrics" holds its connection
  // inside an exchange for a while, to fill the cap.
  void start_with_cap(std::size_t cap, std::chrono::milliseconds linger = 1s) {
    server::RouteHandlers h;
    h.ws = [answer = answer_, keep = keep_](const server::Request& req,
                                            const server::Params&) -> asio::awaitable<server::Response> {
      auto res = server::Response::empty(req, answer->load());
      res.keep_alive = keep->load();
      co_return res;
    };
    h.metrics = [waiting = waiting_](const server::Request& req,
                                     const server::Params&) -> asio::awaitable<server::Response> {
      waiting->fetch_add(1);
      asio::steady_timer wait(co_await asio::this_coro::executor, 1500ms);
      co_await wait.async_wait(asio::use_awaitable);
      co_return server::Response::text(req, server::status::ok, "text/plain", "late");
    };
    server::HttpLimits limits;
    limits.max_connections = cap;
    limits.linger = linger;
    start(router_with(std::move(h)), limits);
  }
  // Every slot taken by a connection inside an exchange.
  std::vector<std::unique_ptr<RawClient>> fill_cap(std::size_t cap) {
    std::vector<std::unique_ptr<RawClient>> busy;
    EXPECT_TRUE(test_support::eventually([&] { return handle_->open_connections() == 0; }, 10s, "no connection open"));
    waiting_->store(0);
    for (std::size_t i = 0; i < cap; ++i) {
      busy.push_back(std::make_unique<RawClient>(port()));
      busy.back()->request("GET", "/metrics");
    }
    EXPECT_TRUE(test_support::eventually([&] { return waiting_->load() >= static_cast<int>(cap); }, 10s,
                                         "every slot busy"));
    return busy;
  }

  std::shared_ptr<std::atomic<unsigned>> answer_ = std::make_shared<std::atomic<unsigned>>(404);
  std::shared_ptr<std::atomic<bool>> keep_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<int>> waiting_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(UnreadBytesTest, ARefusedUpgradeReadsTheSameWithFramesBehindIt) {
  struct Case {
    const char* name;
    unsigned status;  // the "/ws" route's answer; 0: refused at the connection cap
    bool keep_alive;
  };
  const Case cases[] = {
      {"refused, connection kept", 404, true},
      {"refused, connection closed", 503, false},
      {"connection cap", 0, false},
  };
  start_with_cap(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_->store(c.status);
    keep_->store(c.keep_alive);
    std::vector<std::unique_ptr<RawClient>> busy;
    if (c.status == 0) busy = fill_cap(2);
    for (const std::string& behind : {std::string(), kBehind}) {
      SCOPED_TRACE(behind.empty() ? "the request alone" : "frames behind it");
      auto got = send_then_read(port(), kUpgrade + behind);
      EXPECT_FALSE(got.write_ec) << got.write_ec.message();
      if (!got.reply) continue;
      EXPECT_EQ(got.reply->status, c.status ? c.status : 503u);
    }
  }
}

// An answer the connection closes after, with the client's next bytes unread: a body the
// route never reads, or requests pipelined behind one that asked for the close.
TEST_F(UnreadBytesTest, AnAnswerBeforeTheCloseReachesAClientStillSending) {
  // Long: a drain ends when the client closes, not at the linger's end.
  start_with_cap(8, 20s);
  const std::string pipelined = [] {
    std::string more;
    while (more.size() < kBehind.size()) more += "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
    return more;
  }();
  const std::pair<std::string, unsigned> cases[] = {
      {"GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + pipelined, 200},
      {"GET /health HTTP/1.0\r\n\r\n" + pipelined, 200},
      {"GET /nowhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" + pipelined, 404},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nOrigin: http://elsewhere.example\r\nConnection: close\r\n\r\n" +
           pipelined,
       403},
      {"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kBehind.size()) + "\r\n\r\n" +
           kBehind,
       413},
  };
  for (const auto& [bytes, status] : cases) {
    SCOPED_TRACE(bytes.substr(0, bytes.find('\r')));
    auto got = send_then_read(port(), bytes);
    EXPECT_FALSE(got.write_ec) << got.write_ec.message();
    if (!got.reply) continue;
    EXPECT_EQ(got.reply->status, status);
    EXPECT_FALSE(got.reply->keep_alive);
  }

  // Nothing unread: the close is at once, with no wait for a linger.
  RawClient alone(port());
  alone.request("GET", "/health", "Connection: close\r\n");
  ASSERT_TRUE(alone.reply());
  EXPECT_TRUE(alone.closed_within(5s));
}

// A client that never stops sending cannot hold its connection open: the drain ends at its
// byte bound, or at the linger for one sending slowly.
TEST_F(UnreadBytesTest, ADrainEndsWhateverTheClientSends) {
  start_with_cap(8, 300ms);
  struct Case {
    const char* name;
    std::size_t chunk;
    std::chrono::milliseconds pause;
  };
  for (const Case& c : {Case{"fast", 64 * 1024, 0ms}, Case{"slow", 512, 20ms}}) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    std::atomic<bool> stop{false};
    auto flood = std::async(std::launch::async, [&] {
      const std::string chunk(c.chunk, 'x');
      boost::system::error_code ec;
      asio::write(client.socket(),
                  asio::buffer(std::string_view("GET /health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), ec);
      while (!ec && !stop) {
        asio::write(client.socket(), asio::buffer(chunk), ec);
        std::this_thread::sleep_for(c.pause);
      }
      return ec;
    });
    auto ended = flood.wait_for(10s);
    stop = true;
    ASSERT_EQ(ended, std::future_status::ready) << "the server still reads what the client sends";
    EXPECT_TRUE(flood.get());
    EXPECT_TRUE(test_support::eventually([&] { return handle_->open_connections() == 0; }, 5s, "the connection closed"));
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
