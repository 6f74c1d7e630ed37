// Serving and stopping: graceful stops, connections side by side, routes that wait and stream.
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/server/serving_threads.hpp"
#include "server_fixture.hpp"
#include "tests/support/eventually.hpp"

namespace wendro::daemon::testing {
namespace {
using namespace std::chrono_literals;

server::Router slow_router(std::chrono::milliseconds delay, std::shared_ptr<std::atomic<bool>> started = nullptr) {
  server::RouteHandlers h;
  h.metrics = [delay, started](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    if (started) *started = true;
    std::this_thread::sleep_for(delay);  // a handler that holds its thread, as a slow one does
    co_return server::Response::text(req, server::status::ok, "text/plain", "done");
  };
  return router_with(std::move(h));
}

using HttpServerTest = IoTest;

TEST_F(HttpServerTest, GracefulStopWithoutConnectionsEndsAtOnce) {
  tcp::acceptor acceptor(io_, kLoopback);
  auto handle = std::make_shared<server::ClientServerHandle>();
  auto served = spawn(server::serve(std::move(acceptor), slow_router(0ms), handle));
  handle->request_graceful_shutdown(50s);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(*served.get());
}

// With serving threads the listener moves to the serving loops, as a duplicate, and from loop to
// loop as they accept. A graceful stop closes it wherever it is: a descriptor left open would keep the port open, queueing clients that
// no one serves.
TEST_F(HttpServerTest, GracefulStopClosesTheListenerOfEveryServingLoop) {
  tcp::acceptor acceptor(io_, kLoopback);
  auto port = acceptor.local_endpoint().port();
  auto handle = std::make_shared<server::ClientServerHandle>();
  auto threads = std::make_shared<server::ServingThreads>(3);
  auto served = spawn(server::serve(std::move(acceptor), slow_router(0ms), handle, {}, threads));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fetch(port, "/metrics").value_or(Reply{}).body, "done") << i;
  handle->request_graceful_shutdown(50s);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(*served.get());

  tcp::socket late(io_);
  boost::system::error_code ec;
  late.connect({kLoopback.address(), port}, ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST_F(HttpServerTest, ExchangeInProgressFinishesIdleConnectionCloses) {
  tcp::acceptor acceptor(io_, kLoopback);
  auto port = acceptor.local_endpoint().port();
  auto handle = std::make_shared<server::ClientServerHandle>();
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto served = spawn(server::serve(std::move(acceptor), slow_router(400ms, started), handle));

  RawClient idle(port), busy(port);
  busy.request("GET", "/metrics");
  ASSERT_TRUE(test_support::eventually([&] { return started->load() && handle->open_connections() >= 2; }, 10s,
                         "the handler running and both connections open"));
  handle->request_graceful_shutdown(50s);

  auto res = busy.reply();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "done");
  EXPECT_FALSE(res->keep_alive);
  // Well before the 50 s deadline: the idle connection was closed, not waited for.
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(*served.get());
  EXPECT_TRUE(idle.closed_within(1s));
}

// Each handler waits until the other request has reached its handler too; if connections
// were served one after the other, the first would give up alone. Connections run on strands
// of the listener's loop, or on serving threads of their own.
class ServeTest : public ServerTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ServeTest, ConnectionsAreServedSideBySide) {
  auto arrived = std::make_shared<std::atomic<int>>(0);
  server::RouteHandlers h;
  h.metrics = [arrived](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    arrived->fetch_add(1);
    const bool together = test_support::eventually([&] { return arrived->load() >= 2; }, 3s, "the other request");
    co_return server::Response::text(req, server::status::ok, "text/plain", together ? "together" : "alone");
  };
  start(router_with(std::move(h)), {}, GetParam() ? std::make_shared<server::ServingThreads>(GetParam()) : nullptr);
  auto body = [port = port()] { return fetch(port, "/metrics").value_or(Reply{}).body; };
  auto a = std::async(std::launch::async, body), b = std::async(std::launch::async, body);
  EXPECT_EQ(a.get(), "together");
  EXPECT_EQ(b.get(), "together");
}

INSTANTIATE_TEST_SUITE_P(Threads, ServeTest, ::testing::Values(0u, 2u));

// A burst arrives together: the loop that accepts takes every connection waiting, not only the
// one whose arrival woke it, and the loops share them out.
TEST_P(ServeTest, ABurstOfConnectionsIsServedWhole) {
  start(slow_router(0ms), {}, GetParam() ? std::make_shared<server::ServingThreads>(GetParam()) : nullptr);
  std::vector<std::future<std::string>> bodies;
  for (int i = 0; i < 16; ++i)
    bodies.push_back(std::async(std::launch::async, [port = port()] { return fetch(port, "/metrics").value_or(Reply{}).body; }));
  for (auto& body : bodies) {
    ASSERT_EQ(body.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(body.get(), "done");
  }
}

// A graceful stop runs its subscribers one after the other on the thread that asked for it.
// While one ahead of the accept loop's still runs, the accepting may end (a client wakes it),
// the server finish and its shared state go: the accept loop's own subscriber, run after that,
// must not reach the state that is gone (AddressSanitizer reports it).
TEST_F(ServerTest, AStopWhoseServerEndsBeforeItsAcceptSubscriberRunsTouchesNothingGone) {
  std::promise<void> waited;
  auto ahead = handle_->graceful.subscribe([this, &waited] {
    tcp::socket waker(io_);
    boost::system::error_code ec;
    waker.connect({kLoopback.address(), port_}, ec);
    if (served_.wait_for(5s) == std::future_status::ready) std::this_thread::sleep_for(100ms);
    waited.set_value();
  });
  // Held here, as the daemon holds them: they outlive the serving.
  auto threads = std::make_shared<server::ServingThreads>(2);
  start(slow_router(0ms), {}, threads);
  EXPECT_EQ(fetch(port(), "/metrics").value_or(Reply{}).body, "done");
  handle_->request_graceful_shutdown(1s);
  waited.get_future().get();
  ASSERT_EQ(served_.wait_for(5s), std::future_status::ready);
  handle_->graceful.unsubscribe(ahead);
}

// The listener follows a connection to a less busy loop that is held up by a request: it waits
// in that loop's queue. A graceful stop meanwhile closes the port at once (the listener on its
// way and the sweep's duplicate of it), rather than once that loop is free, queueing clients
// that no one will serve.
TEST_F(ServerTest, AGracefulStopClosesTheListenerOnItsWayToABusyLoop) {
  auto holding = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  server::RouteHandlers h;
  h.metrics = [holding, release](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    if (req.target == "/metrics?hold") {
      *holding = true;
      (void)test_support::eventually([&] { return release->load(); }, 20s, "the held request released");
    }
    co_return server::Response::text(req, server::status::ok, "text/plain", "done");
  };
  auto threads = std::make_shared<server::ServingThreads>(2);
  start(router_with(std::move(h)), {}, threads);
  auto open_on = [&](std::size_t first, std::size_t second) {
    return test_support::eventually([&] { return threads->serving(0) == first && threads->serving(1) == second; }, 5s,
                                    "the connections spread as expected");
  };
  auto client = [&] {
    auto c = std::make_unique<RawClient>(port());
    c->request("GET", "/metrics");
    EXPECT_TRUE(c->reply());
    return c;
  };
  // Loop 0 serves two idle connections and accepts; loop 1 serves one, held up below.
  auto a = client();  // loop 0, which keeps the listener
  auto b = client();  // loop 1, the listener with it
  auto c = client();  // loop 1, which keeps it among equals
  auto d = client();  // loop 0, the listener with it
  ASSERT_TRUE(open_on(2, 2));
  c.reset();
  ASSERT_TRUE(open_on(2, 1));
  b->request("GET", "/metrics?hold");
  ASSERT_TRUE(test_support::eventually([&] { return holding->load(); }, 5s, "the held request started"));
  // The least busy loop is the held one: the next connection and the listener queue there.
  tcp::socket e(io_);
  e.connect({kLoopback.address(), port()});
  ASSERT_TRUE(open_on(2, 2));

  handle_->request_graceful_shutdown(10s);
  const bool refused = test_support::eventually(
      [&] {
        tcp::socket late(io_);
        boost::system::error_code ec;
        late.connect({kLoopback.address(), port()}, ec);
        return ec == asio::error::connection_refused;
      },
      2s, "the port closed");
  *release = true;
  EXPECT_TRUE(refused) << "the port stayed open while the loop the listener went to was held up";
  EXPECT_TRUE(b->reply());
}

// More connections wait at once than the accepting loop takes before it looks at its other
// work: the rest are still taken at once, with no further client to wake the loop. One serving
// loop, held by a request while the others queue up behind it, so that it keeps every
// connection it accepts; a waiting connection is answered soon after the loop is free, not
// only once the deadline sweep has looked twice (about 500 ms a few at a time) or the next
// client comes.
TEST_F(ServerTest, AQueueOfConnectionsLongerThanOneTurnIsTakenWhole) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  start(slow_router(300ms, started), {}, std::make_shared<server::ServingThreads>(1));
  auto held = std::async(std::launch::async, [port = port()] { return fetch(port, "/metrics").value_or(Reply{}).body; });
  ASSERT_TRUE(test_support::eventually([&] { return started->load(); }, 5s, "the holding request started"));
  constexpr int kWaiting = 96;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kWaiting; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    clients.back()->request("GET", "/nope", "Connection: close\r\n");
  }
  ASSERT_EQ(held.get(), "done");
  // Each reply may take what is left of one shared limit.
  const auto until = std::chrono::steady_clock::now() + 1000ms;
  int answered = 0;
  for (auto& c : clients) {
    const auto left = std::max<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(), 1ms);
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    timeval tv{.tv_sec = static_cast<time_t>(us / 1000000), .tv_usec = static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(c->socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (c->reply()) ++answered;
  }
  EXPECT_EQ(answered, kWaiting);
}

// The loop with the fewest connections serves the next one; among equals the loop that
// accepted it (no hand-over), else the first.
TEST(ServingThreadsChoice, TheLeastBusyLoopServesThePreferredAmongEquals) {
  struct Row {
    std::vector<unsigned> open;
    unsigned preferred;
    unsigned chosen;
  };
  const Row rows[] = {
      {{0, 0, 0}, 0, 0}, {{0, 0, 0}, 2, 2}, {{1, 0, 0}, 0, 1}, {{1, 0, 1}, 2, 1},
      {{2, 1, 1}, 1, 1}, {{0, 3, 0}, 1, 0}, {{0, 0, 0}, 7, 0},
  };
  for (const auto& row : rows) {
    server::ServingThreads threads(static_cast<unsigned>(row.open.size()));
    for (unsigned i = 0; i < row.open.size(); ++i)
      for (unsigned k = 0; k < row.open[i]; ++k) {
        while (threads.open_on_least_busy(i) != i) {
        }
      }
    // Filling one loop counts the others on the way; take those back.
    for (unsigned i = 0; i < row.open.size(); ++i)
      while (threads.serving(i) > row.open[i]) threads.closed(i);
    const unsigned chosen = threads.open_on_least_busy(row.preferred);
    EXPECT_EQ(chosen, row.chosen) << "preferred " << row.preferred;
    EXPECT_EQ(threads.serving(chosen), row.open[chosen] + 1);
  }
}

// Passing over a held-up loop: the least busy of the others (the first among equals), however
// few the held-up one serves; with one loop, that loop.
TEST(ServingThreadsChoice, TheLeastBusyOtherLoopWhenOneIsPassedOver) {
  struct Row {
    std::vector<unsigned> open;
    unsigned avoided;
    unsigned chosen;
  };
  const Row rows[] = {
      {{0, 0, 0}, 0, 1}, {{0, 0, 0}, 1, 0}, {{0, 2, 1}, 0, 2}, {{3, 2, 2}, 1, 2}, {{1}, 0, 0},
  };
  for (const auto& row : rows) {
    server::ServingThreads threads(static_cast<unsigned>(row.open.size()));
    for (unsigned i = 0; i < row.open.size(); ++i)
      for (unsigned k = 0; k < row.open[i]; ++k) {
        while (threads.open_on_least_busy(i) != i) {
        }
      }
    for (unsigned i = 0; i < row.open.size(); ++i)
      while (threads.serving(i) > row.open[i]) threads.closed(i);
    const unsigned chosen = threads.open_on_least_busy_except(row.avoided);
    EXPECT_EQ(chosen, row.chosen) << "avoided " << row.avoided;
    EXPECT_EQ(threads.serving(chosen), row.open[chosen] + 1);
  }
}

// The loop that accepts serves what it accepts when it is the least busy: a request that holds
// that loop's thread must not keep the next connection waiting on it while another loop is
// free. The first handler holds its thread until the second request has been answered.
TEST_F(ServerTest, AConnectionIsServedWhileTheAcceptingLoopIsHeldUp) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  server::RouteHandlers h;
  h.metrics = [started, answered](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    if (req.target == "/metrics?hold") {
      *started = true;
      const bool other = test_support::eventually([&] { return answered->load(); }, 8s, "the other request answered");
      co_return server::Response::text(req, server::status::ok, "text/plain", other ? "after" : "alone");
    }
    co_return server::Response::text(req, server::status::ok, "text/plain", "quick");
  };
  start(router_with(std::move(h)), {}, std::make_shared<server::ServingThreads>(2));
  auto held = std::async(std::launch::async, [port = port()] { return fetch(port, "/metrics?hold").value_or(Reply{}).body; });
  ASSERT_TRUE(test_support::eventually([&] { return started->load(); }, 5s, "the holding request started"));
  auto quick = std::async(std::launch::async, [port = port()] { return fetch(port, "/metrics").value_or(Reply{}).body; });
  ASSERT_EQ(quick.wait_for(4s), std::future_status::ready);
  EXPECT_EQ(quick.get(), "quick");
  *answered = true;
  EXPECT_EQ(held.get(), "after");
}

// The sweep takes a connection left waiting behind a held-up accepting loop to a loop that
// serves it, never back to the held-up loop, even when that one is no busier than the others.
TEST_F(ServerTest, AConnectionTakenFromAHeldUpAcceptingLoopGoesToAnotherLoop) {
  auto holding = std::make_shared<std::atomic<bool>>(false);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  server::RouteHandlers h;
  h.metrics = [holding, answered](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    if (req.target == "/metrics?hold") {
      *holding = true;
      (void)test_support::eventually([&] { return answered->load(); }, 8s, "the other request answered");
    }
    co_return server::Response::text(req, server::status::ok, "text/plain", "done");
  };
  auto threads = std::make_shared<server::ServingThreads>(2);
  start(router_with(std::move(h)), {}, threads);
  auto client = [&] {
    auto c = std::make_unique<RawClient>(port());
    c->request("GET", "/metrics");
    EXPECT_TRUE(c->reply());
    return c;
  };
  auto a = client();  // loop 0, which keeps the listener
  auto b = client();  // loop 1, the listener with it
  auto c = client();  // loop 1, which keeps it among equals
  auto d = client();  // loop 0, the listener with it
  ASSERT_TRUE(test_support::eventually([&] { return threads->serving(0) == 2 && threads->serving(1) == 2; }, 5s,
                                       "two connections on each loop"));
  // The accepting loop is held up, as busy as the other.
  a->request("GET", "/metrics?hold");
  ASSERT_TRUE(test_support::eventually([&] { return holding->load(); }, 5s, "the held request started"));
  auto quick = std::async(std::launch::async, [port = port()] { return fetch(port, "/metrics").value_or(Reply{}).body; });
  const bool served = quick.wait_for(4s) == std::future_status::ready;
  *answered = true;
  EXPECT_TRUE(served) << "the waiting connection went to the held-up loop";
  EXPECT_EQ(quick.get(), "done");
  EXPECT_TRUE(a->reply());
}

// A client's first bytes may come with its connect or only later: either way the connection is
// served (the first is looked for before any wait, the second waited for).
TEST_P(ServeTest, AClientThatSpeaksAtOnceOrLateIsServed) {
  start(slow_router(0ms), {}, GetParam() ? std::make_shared<server::ServingThreads>(GetParam()) : nullptr);
  for (auto delay : {0ms, 150ms}) {
    RawClient c(port());
    std::this_thread::sleep_for(delay);
    c.request("GET", "/metrics");
    auto res = c.reply();
    ASSERT_TRUE(res) << delay.count();
    EXPECT_EQ(res->body, "done") << delay.count();
  }
}

// A route that waits (here on a timer, as one waits for the store) and streams its body: the
// pieces arrive as one chunked body; HEAD gets the header alone.
TEST_F(ServerTest, RoutesWaitAndStreamTheirBodies) {
  server::RouteHandlers h;
  h.metrics = [](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    asio::steady_timer wait(co_await asio::this_coro::executor, 20ms);
    co_await wait.async_wait(asio::use_awaitable);
    auto res = server::Response::empty(req, server::status::ok);
    res.fields.set("Content-Type", "text/plain");
    res.stream = [](server::BodyWriter& out) -> asio::awaitable<Result<void>> {
      const std::string_view pieces[] = {"one,", "", "two,", "three"};
      for (std::string_view piece : pieces)
        if (auto r = co_await out.write(piece); !r) co_return r;
      co_return Result<void>{};
    };
    co_return res;
  };
  start(router_with(std::move(h)));

  RawClient c(port());
  for (std::string_view method : {"GET", "HEAD", "GET"}) {
    c.request(method, "/metrics");
    auto res = c.reply(method == "HEAD");
    ASSERT_TRUE(res) << method;
    EXPECT_EQ(res->status, 200u);
    EXPECT_TRUE(res->chunked);
    EXPECT_EQ(res->body, method == "HEAD" ? "" : "one,two,three");
    EXPECT_TRUE(res->keep_alive);
  }
}

// The exact bytes of each kind of response, read until the server closes: a whole body, a
// chunked stream (one chunk per piece, its size in hex, an empty piece left out), a stream of
// known length, and HEAD of a stream (the header alone).
TEST_F(ServerTest, ResponsesGoOutByteForByte) {
  server::RouteHandlers h;
  h.metrics = [](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    const std::string_view kind = std::string_view(req.target).substr(req.target.find('?') + 1);
    if (kind == "whole") co_return server::Response::text(req, server::status::ok, "text/plain", "whole body");
    auto res = server::Response::empty(req, server::status::ok);
    const bool sized = kind == "sized";
    if (sized) res.stream_length = 7;
    res.stream = [sized](server::BodyWriter& out) -> asio::awaitable<Result<void>> {
      const std::string_view pieces[] = {"one", "", sized ? "four" : "abcdefghijklmnopqrstuvwxyz"};
      for (std::string_view piece : pieces)
        if (auto r = co_await out.write(piece); !r) co_return r;
      co_return Result<void>{};
    };
    co_return res;
  };
  start(router_with(std::move(h)));

  struct Case {
    std::string_view method, kind, bytes;
  };
  const Case cases[] = {
      {"GET", "whole", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: 10\r\n\r\n"
                       "whole body"},
      {"GET", "chunked", "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "3\r\none\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n"},
      {"HEAD", "chunked", "HTTP/1.1 200 OK\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"GET", "sized", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 7\r\n\r\nonefour"},
  };
  for (const Case& c : cases) {
    RawClient client(port());
    client.request(c.method, "/metrics?" + std::string(c.kind), "Connection: close\r\n");
    std::string got;
    boost::system::error_code ec;
    std::array<char, 4096> buf;
    while (!ec) got.append(buf.data(), client.socket().read_some(asio::buffer(buf), ec));
    EXPECT_EQ(got, c.bytes) << c.method << " " << c.kind;
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
