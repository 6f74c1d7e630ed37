// A client port that holds under hostile clients: malformed and oversized requests answered
// and closed, clients too slow at any step closed, the connection cap, and a crowd of idle and
// slow connections that leaves /health answering and the stop path working.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/server/drain.hpp"
#include "daemon/server/serving_threads.hpp"
#include "server_fixture.hpp"
#include "tests/support/eventually.hpp"

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace wendro::daemon::testing {
namespace {
using namespace std::chrono_literals;

// Short enough that the tests do not wait long, long enough for a loaded machine.
server::HttpLimits short_limits() {
  server::HttpLimits l;
  l.idle = 600ms;
  l.header = 600ms;
  l.body_bytes_per_second = 1 << 30;  // the body time is the header time
  l.linger = 100ms;
  return l;
}

// Routes that take a body echo its size.
server::Router body_router() {
  server::RouteHandlers h;
  h.azure_devops_plugin = [](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    co_return server::Response::text(req, server::status::ok, "text/plain", std::to_string(req.body.size()));
  };
  return router_with(std::move(h));
}

using LimitsTest = ServerTest;

// The watch API's clients read a JSON error on every answer, the server's own 413 included.
TEST_F(LimitsTest, AnOversizedWatchRequestIsAnsweredWithItsJsonError) {
  server::RouteHandlers h;
  h.watch_api = [](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    co_return server::Response::text(req, server::status::ok, "application/json", "{}");
  };
  start(router_with(std::move(h)), short_limits());
  const std::string mb(1024 * 1024, 'a');
  const std::string head = "POST /api/watch/v1/sessions HTTP/1.1\r\nHost: x\r\n";
  for (const std::string& bytes :
       {head + "Content-Length: 2000000\r\n\r\n" + mb,
        head + "Transfer-Encoding: chunked\r\n\r\n100000\r\n" + mb + "\r\n100000\r\n" + mb + "\r\n0\r\n\r\n"}) {
    RawClient c(port());
    auto sent = std::async(std::launch::async, [&c, &bytes] { c.send(bytes); });
    auto res = c.reply();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413u);
    EXPECT_EQ(res->body, R"({"error":"payload_too_large","message":"the body is too large"})");
    sent.get();
  }
  RawClient other(port());
  other.send("GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789");
  auto bare = other.reply();
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->status, 413u);
  EXPECT_EQ(bare->body, "") << "other routes keep the bare status";
}

TEST_F(LimitsTest, MalformedAndOversizedRequestsAreAnsweredAndClosed) {
  start(body_router(), short_limits());
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (auto& c : noise) c = static_cast<char>(random());
  std::string many_fields = "GET /health HTTP/1.1\r\n";
  for (int i = 0; i < 100000; ++i) many_fields += "x" + std::to_string(i) + ": y\r\n";
  many_fields += "\r\n";
  const std::string mb(1024 * 1024, 'a');
  const std::string body_header = "POST /plugin/azure-devops HTTP/1.1\r\nHost: x\r\n";

  const std::pair<std::string, unsigned> cases[] = {
      {"GET /" + mb + " HTTP/1.1\r\n\r\n", 431},
      {"GET /health HTTP/1.1\r\nX-Big: " + mb + "\r\n\r\n", 431},
      {many_fields, 431},
      {noise, 400},
      {"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 400},
      {"GET /health HTTP/1.2\r\n\r\n", 400},
      {body_header + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 400},
      {body_header + "Content-Length: -1\r\n\r\n", 400},
      {body_header + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
      // A body on a route that takes none, and one larger than its route allows, declared or
      // sent in chunks.
      {"GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789", 413},
      {"POST /identify HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 413},
      {body_header + "Content-Length: 2000000\r\n\r\n" + mb, 413},
      {body_header + "Transfer-Encoding: chunked\r\n\r\n100000\r\n" + mb + "\r\n100000\r\n" + mb + "\r\n0\r\n\r\n", 413},
      // One Host on HTTP/1.1, at most one on HTTP/1.0; only the chunked transfer coding; no
      // value folded onto the next line.
      {"GET /health HTTP/1.1\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET /health HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", 400},
      {body_header + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {body_header + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"GET /health HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n b\r\n\r\n", 400},
      {"GET /health HTTP/1.1\r\nHost: x\r\nX-Folded: a\r\n\tb\r\n\r\n", 400},
  };
  for (const auto& [bytes, status] : cases) {
    std::string shown = bytes.substr(0, 60);
    RawClient c(port());
    // The server may stop reading before the end; the writer must not hold up the reply.
    auto sent = std::async(std::launch::async, [&c, &bytes] { c.send(bytes); });
    auto res = c.reply();
    ASSERT_TRUE(res) << shown;
    EXPECT_EQ(res->status, status) << shown;
    EXPECT_EQ(res->connection, "close") << shown;
    EXPECT_TRUE(c.closed_within(5s)) << shown;
    sent.get();
  }

  // A body the route takes, whole or chunked, and the connection kept.
  RawClient c(port());
  c.send(body_header + "Content-Length: 5\r\n\r\nhello" + body_header + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  for (std::string_view size : {"5", "3"}) {
    auto res = c.reply();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200u);
    EXPECT_EQ(res->body, size);
  }
}

// Each step of a request has its time: a quiet connection, a half-sent header and a half-sent
// body are closed after it, with no answer.
TEST_F(LimitsTest, SlowClientsAreClosedAfterTheirTime) {
  start(body_router(), short_limits());
  const std::string cases[] = {"", "GET /health HTTP/1.1\r\nHo", "POST /plugin/azure-devops HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01"};
  for (const auto& bytes : cases) {
    RawClient c(port());
    c.send(bytes);
    // The server's limits run on real time: part of the connection's time passes first.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(c.closed_within(100ms)) << bytes;  // well inside the time
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.closed_within(5s)) << bytes;
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s) << bytes;
  }
  // A kept-alive connection gets the idle time after each answer.
  RawClient c(port());
  c.request("GET", "/health");
  ASSERT_TRUE(c.reply());
  EXPECT_TRUE(c.closed_within(5s));
}

// The deadline sweep sleeps while no connection is open and is woken only by a first one: a
// connection opened beside another, or long after the last closed, is still closed in time.
TEST_F(LimitsTest, SilentConnectionsAreClosedWhateverWasOpenBefore) {
  start(body_router(), short_limits(), std::make_shared<server::ServingThreads>(2));
  {
    auto first = std::make_unique<RawClient>(port());
    std::this_thread::sleep_for(100ms);
    RawClient beside(port());  // opened while the sweep counts down for the first
    first.reset();
    auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(beside.closed_within(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  }
  std::this_thread::sleep_for(500ms);  // the sweep has found nothing open and sleeps
  RawClient later(port());
  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(later.closed_within(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
}

// At the cap a new connection takes the slot of the longest idle one; when every slot is in an
// exchange, the new one gets 503 and is closed.
// Without serving threads and with them (where each connection is accepted on the accepting
// loop and taken in by the loop that serves it).
class CapTest : public LimitsTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(CapTest, ConnectionCapMakesRoomOrRefuses) {
  auto waiting = std::make_shared<std::atomic<int>>(0);
  server::RouteHandlers h;
  h.metrics = [waiting](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    waiting->fetch_add(1);
    asio::steady_timer wait(co_await asio::this_coro::executor, 1500ms);
    co_await wait.async_wait(asio::use_awaitable);
    co_return server::Response::text(req, server::status::ok, "text/plain", "late");
  };
  auto limits = server::HttpLimits{};
  limits.max_connections = 4;
  start(router_with(std::move(h)), limits, GetParam() ? std::make_shared<server::ServingThreads>(GetParam()) : nullptr);

  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<RawClient>(port()));
  ASSERT_TRUE(test_support::eventually([&] { return handle_->open_connections() >= 4; }, 10s, "four open connections"));
  // Each newcomer stays open, so each takes the slot of one of the first four.
  std::vector<std::unique_ptr<RawClient>> newcomers;
  for (int i = 0; i < 3; ++i) {
    newcomers.push_back(std::make_unique<RawClient>(port()));
    newcomers.back()->request("GET", "/health");
    auto res = newcomers.back()->reply();
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body, "ok");
  }
  int closed = 0;
  for (auto& c : idle) closed += c->closed_within(300ms);
  EXPECT_EQ(closed, 3);
  newcomers.clear();
  idle.clear();

  std::vector<std::unique_ptr<RawClient>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<RawClient>(port()));
    busy.back()->request("GET", "/metrics");
  }
  ASSERT_TRUE(test_support::eventually([&] { return waiting->load() >= 4; }, 10s, "four requests in their handlers"));
  auto refused = fetch(port(), "/health");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503u);
  for (auto& c : busy) {
    auto res = c->reply();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "late");
  }
  EXPECT_NE(log().find("refusing a client connection: every connection slot is in use limit=4"), std::string::npos) << log();
}

INSTANTIATE_TEST_SUITE_P(Threads, CapTest, ::testing::Values(0u, 2u));

// Live heap bytes: what the allocator has handed out and not had back.
std::size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// 1,500 connections at once each start a 1 MB body on a route that takes none, or a larger one
// than its route allows: each is refused from its header, so none is buffered.
TEST_F(LimitsTest, LargeBodyAttemptsLeaveNoMemoryBehind) {
  start(body_router(), short_limits());
  ASSERT_TRUE(fetch(port(), "/health"));
  const auto before = live_heap_bytes();
  const std::string chunk(64 * 1024, 'b');
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 1500; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    clients.back()->send(i % 2 ? "GET /health HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n" + chunk
                               : "POST /plugin/azure-devops HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n" + chunk);
  }
  for (auto& c : clients) {
    auto res = c->reply();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413u);
  }
  clients.clear();
  EXPECT_TRUE(test_support::eventually([&] { return handle_->open_connections() == 0; }, 10s, "every connection closed",
                         [&] { return std::to_string(handle_->open_connections()) + " open"; }));
  const auto after = live_heap_bytes();
  EXPECT_LT(static_cast<double>(after), static_cast<double>(before) * 1.1 + 1024 * 1024) << before << " -> " << after;
}

// 500 connections sending a header a byte a second and 2,000 idle ones: /health answers all
// along, the half-sent requests are closed after the header time, and SIGINT still stops
// the server through the drain, well inside its deadline.
TEST_F(IoTest, CrowdOfSlowAndIdleConnections) {
  tcp::acceptor acceptor(io_, kLoopback);
  auto port = acceptor.local_endpoint().port();
  DrainInputs drain{.signals = stop_signals(io_.get_executor()),
                    .trigger = std::make_shared<ShutdownTrigger>(),
                    .draining = std::make_shared<std::atomic<bool>>(false),
                    .server = std::make_shared<server::ClientServerHandle>(),
                    .grace = 5s};
  server::HttpLimits limits;
  limits.header = 3s;
  auto served = spawn(server::serve(std::move(acceptor), router_with({}), drain.server, limits));

  std::vector<std::unique_ptr<RawClient>> idle, slow;
  for (int i = 0; i < 2000; ++i) idle.push_back(std::make_unique<RawClient>(port));
  for (int i = 0; i < 500; ++i) slow.push_back(std::make_unique<RawClient>(port));
  // The crowd is in: every connection accepted and waiting.
  ASSERT_TRUE(test_support::eventually([&] { return drain.server->open_connections() >= 2500; }, 30s, "2,500 open connections",
                         [&] { return std::to_string(drain.server->open_connections()) + " open"; }));
  const std::string header = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  auto slowest = std::chrono::steady_clock::duration::zero();
  for (std::size_t second = 0; second < 5; ++second) {
    for (auto& c : slow) c->send(header.substr(second, 1));
    for (int i = 0; i < 10; ++i) {
      auto began = std::chrono::steady_clock::now();
      auto res = fetch(port, "/health");
      slowest = std::max(slowest, std::chrono::steady_clock::now() - began);

      ASSERT_TRUE(res);
      EXPECT_EQ(res->body, "ok");
    }
    std::this_thread::sleep_for(1s);  // the slow clients' pace: a byte a second of real time
  }
  // The bound is generous for sanitizer builds on a shared machine; the benchmark measures it.
  EXPECT_LT(slowest, 2s);
  int closed = 0;
  for (auto& c : slow) closed += c->closed_within(2s);
  EXPECT_EQ(closed, 500);

  auto stopping = spawn(drain_and_handoff(drain));
  ::raise(SIGINT);
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(*served.get());
  EXPECT_TRUE(idle.front()->closed_within(1s));
}

// With the open-files limit at 1,024 the cap leaves room for the process's other files, and a
// server with 1,100 idle connections still answers /health. The server runs in a child
// process, so that the limit and the clients' sockets are not counted together.
TEST(OpenFilesLimit, HealthAnswersPastTheLimit) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{1024, 1024};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
    if (server::open_files_connection_cap() != 768 || server::raise_open_files_limit() != 1024) ::_exit(3);
    asio::io_context io;
    tcp::acceptor acceptor(io, kLoopback);
    std::uint16_t port = acceptor.local_endpoint().port();
    if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(4);
    auto handle = std::make_shared<server::ClientServerHandle>();
    asio::co_spawn(io, server::serve(std::move(acceptor), router_with({}), handle), [](std::exception_ptr, Result<void>) {});
    io.run();
    ::_exit(0);
  }
  ::close(ready[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ready[0]);
  {
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 1100; ++i) idle.push_back(std::make_unique<RawClient>(port));
    // The server is another process whose connection count this one cannot read: it is given
    // time to accept the crowd before /health is asked.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 5; ++i) {
      auto res = fetch(port, "/health");
      ASSERT_TRUE(res) << i;
      EXPECT_EQ(res->body, "ok");
    }
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended early with " << WEXITSTATUS(status);
}

}  // namespace
}  // namespace wendro::daemon::testing
