#include "daemon/server/http_server.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "daemon/server/client_listener.hpp"
#include "daemon/server/drain.hpp"
#include "daemon/core/logging.hpp"

namespace wendro::daemon {
namespace {
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const tcp::endpoint kLoopback{asio::ip::make_address("127.0.0.1"), 0};

// An io_context on two threads, stopped and joined at the end of the test.
class IoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)}, LogFilter::parse("info"));
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    work_.reset();
    io_.stop();
    threads_.clear();
    install_log_sinks({}, LogFilter::parse("off"));
  }
  // Results need not be default-constructible, so they travel in an optional.
  template <class T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> task) {
    co_return co_await std::move(task);
  }
  static asio::awaitable<bool> boxed(asio::awaitable<void> task) {
    co_await std::move(task);
    co_return true;
  }
  template <class T>
  auto spawn(asio::awaitable<T> task) {
    return asio::co_spawn(asio::make_strand(io_), boxed(std::move(task)), asio::use_future);
  }
  std::string log() const { return log_.str(); }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::jthread> threads_;
  std::ostringstream log_;
};

using HttpServerTest = IoTest;

server::Router router_with(server::RouteHandlers h) {
  return server::build_client_router({.origins = server::allowed_origins({}), .identity_hex = "", .config = {}, .draining = {}},
                                     std::move(h));
}

server::Router slow_router(std::chrono::milliseconds delay) {
  server::RouteHandlers h;
  h.metrics = [delay](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    std::this_thread::sleep_for(delay);
    co_return server::Response::text(req, server::status::ok, "text/plain", "done");
  };
  return router_with(std::move(h));
}

TEST_F(HttpServerTest, GracefulStopWithoutConnectionsEndsAtOnce) {
  tcp::acceptor acceptor(io_, kLoopback);
  auto handle = std::make_shared<server::ClientServerHandle>();
  auto served = spawn(server::serve(std::move(acceptor), slow_router(0ms), handle));
  handle->request_graceful_shutdown(50s);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(*served.get());
}

TEST_F(HttpServerTest, ExchangeInProgressFinishesIdleConnectionCloses) {
  tcp::acceptor acceptor(io_, kLoopback);
  auto port = acceptor.local_endpoint().port();
  auto handle = std::make_shared<server::ClientServerHandle>();
  auto served = spawn(server::serve(std::move(acceptor), slow_router(400ms), handle));

  asio::io_context client_io;
  tcp::socket idle(client_io), busy(client_io);
  idle.connect({kLoopback.address(), port});
  busy.connect({kLoopback.address(), port});
  http::request<http::string_body> req{http::verb::get, "/metrics", 11};
  req.set(http::field::host, "x");
  http::write(busy, req);
  std::this_thread::sleep_for(100ms);  // the handler is running now
  while (handle->open_connections() < 2) std::this_thread::sleep_for(5ms);
  handle->request_graceful_shutdown(50s);

  boost::beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(busy, buf, res);
  EXPECT_EQ(res.body(), "done");
  EXPECT_FALSE(res.keep_alive());
  // Well before the 50 s deadline: the idle connection was closed, not waited for.
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(*served.get());
  char byte;
  boost::system::error_code ec;
  idle.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_TRUE(ec);
}

// Each handler waits until the other request has reached its handler too; if connections
// were served one after the other, the first would give up alone.
TEST_F(HttpServerTest, ConnectionsAreServedSideBySide) {
  auto listener = *spawn(bind_client_listener(io_.get_executor(), kLoopback, {})).get();
  ASSERT_TRUE(listener);
  auto port = listener->local_endpoint().port();
  auto arrived = std::make_shared<std::atomic<int>>(0);
  server::RouteHandlers h;
  h.metrics = [arrived](const server::Request& req, const server::Params&) -> asio::awaitable<server::Response> {
    arrived->fetch_add(1);
    auto give_up = std::chrono::steady_clock::now() + 3s;
    while (arrived->load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    co_return server::Response::text(req, server::status::ok, "text/plain", arrived->load() >= 2 ? "together" : "alone");
  };
  auto router = router_with(std::move(h));
  auto handle = std::make_shared<server::ClientServerHandle>();
  auto served = spawn(server::serve(std::move(*listener), router, handle));
  auto fetch = [port] {
    asio::io_context client_io;
    tcp::socket s(client_io);
    s.connect({kLoopback.address(), port});
    http::request<http::string_body> req{http::verb::get, "/metrics", 11};
    http::write(s, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(s, buf, res);
    return res.body();
  };
  auto a = std::async(std::launch::async, fetch), b = std::async(std::launch::async, fetch);
  EXPECT_EQ(a.get(), "together");
  EXPECT_EQ(b.get(), "together");
  handle->request_graceful_shutdown(50s);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
}

// A route that waits (here on a timer, as one waits for the store) and streams its body: the
// pieces arrive as one chunked body; HEAD gets the header alone.
TEST_F(HttpServerTest, RoutesWaitAndStreamTheirBodies) {
  tcp::acceptor acceptor(io_, kLoopback);
  auto port = acceptor.local_endpoint().port();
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
  auto handle = std::make_shared<server::ClientServerHandle>();
  auto served = spawn(server::serve(std::move(acceptor), router_with(std::move(h)), handle));

  asio::io_context client_io;
  tcp::socket s(client_io);
  s.connect({kLoopback.address(), port});
  boost::beast::flat_buffer buf;
  for (auto verb : {http::verb::get, http::verb::head, http::verb::get}) {
    http::request<http::string_body> req{verb, "/metrics", 11};
    http::write(s, req);
    http::response_parser<http::string_body> parser;
    parser.skip(verb == http::verb::head);
    http::read(s, buf, parser);
    auto res = parser.release();
    EXPECT_EQ(res.result(), http::status::ok);
    EXPECT_TRUE(res.chunked());
    EXPECT_EQ(res.body(), verb == http::verb::head ? "" : "one,two,three");
    EXPECT_TRUE(res.keep_alive());
  }
  handle->request_graceful_shutdown(50s);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
}

using BindTest = IoTest;

TEST_F(BindTest, RetriesOnlyWhileThePortIsInUse) {
  tcp::acceptor holder(io_, kLoopback);
  auto taken = holder.local_endpoint();
  auto failed = *spawn(bind_client_listener(io_.get_executor(), taken, {.retries = 2, .delay = 10ms})).get();
  ASSERT_FALSE(failed);
  auto addr = "127.0.0.1:" + std::to_string(taken.port());
  EXPECT_EQ(failed.error().to_string().rfind("failed to bind " + addr + " after 2 retries: ", 0), 0u)
      << failed.error().to_string();
  for (int attempt = 0; attempt <= 2; ++attempt)
    EXPECT_NE(log().find("port in use after update, retrying in 10ms addr=\"" + addr + "\" attempt=" + std::to_string(attempt)),
              std::string::npos)
        << log();

  // Released while retrying: the next attempt binds.
  log_.str("");
  auto later = spawn(bind_client_listener(io_.get_executor(), taken, {.retries = 10, .delay = 50ms}));
  std::this_thread::sleep_for(20ms);
  asio::post(holder.get_executor(), [&] { holder.close(); });
  auto bound = *later.get();
  ASSERT_TRUE(bound) << bound.error().to_string();
  EXPECT_EQ(bound->local_endpoint().port(), taken.port());

  // Not a local address: fails at once, without a retry warning.
  log_.str("");
  auto foreign = *spawn(bind_client_listener(io_.get_executor(), {asio::ip::make_address("203.0.113.7"), 0}, {.retries = 2, .delay = 10ms})).get();
  EXPECT_FALSE(foreign);
  EXPECT_EQ(log().find("port in use"), std::string::npos);
}

TEST(ListenAddress, BindTexts) {
  const std::pair<std::string, std::string> good[] = {
      {"localhost", "127.0.0.1"}, {"LocalHost", "127.0.0.1"}, {" 0.0.0.0\t", "0.0.0.0"},
      {"::1", "::1"},             {"[::1]", "::1"},           {" [fe80::1] ", "fe80::1"},
  };
  for (const auto& [bind, address] : good) {
    auto parsed = listen_address(bind, 9178);
    ASSERT_TRUE(parsed) << bind << ": " << parsed.error().to_string();
    EXPECT_EQ(parsed->address().to_string(), address) << bind;
    EXPECT_EQ(parsed->port(), 9178);
  }
  for (std::string bad : {"my host", "example.com", "[127.0.0.1", ""}) {
    auto parsed = listen_address(bad, 3);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().to_string(), fmt::format("invalid bind {:?}: use an IP address or localhost", bad));
  }
}

using DrainTest = IoTest;

TEST_F(DrainTest, StopCausesAndTheirLines) {
  struct Case {
    int signo;  // 0: the shutdown trigger
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {SIGINT, {"ctrl+c received, shutting down", "drain complete, shutting down"}},
      {SIGTERM, {"shutdown signal received", "drain complete, shutting down"}},
      {0, {"daemon update complete - shutting down to hand off to replacement", "drain complete, handing off to replacement process"}},
  };
  for (const auto& c : cases) {
    log_.str("");
    DrainInputs in{.signals = stop_signals(io_.get_executor()),
                   .trigger = std::make_shared<ShutdownTrigger>(),
                   .draining = std::make_shared<std::atomic<bool>>(false),
                   .server = std::make_shared<server::ClientServerHandle>()};
    auto draining = in.draining;
    auto handle = in.server;
    if (c.signo) ::raise(c.signo);  // caught already, though the task has not started
    else in.trigger->fire();
    ASSERT_EQ(spawn(drain_and_handoff(in)).wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(draining->load());
    EXPECT_TRUE(handle->graceful.fired());
    EXPECT_EQ(handle->deadline(), std::chrono::milliseconds(50000));
    auto text = log();
    std::size_t at = 0;
    for (const auto& line : c.lines) {
      auto found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << "\n" << text;
      at = found;
    }
  }
}

}  // namespace
}  // namespace wendro::daemon
