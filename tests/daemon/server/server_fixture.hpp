#pragma once
// What the server tests share: an io_context on two threads with a captured log, routers with
// test handlers, and a blocking client that sends raw bytes and reads whole responses.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "daemon/server/http/server.hpp"

namespace wendro::daemon::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

inline const tcp::endpoint kLoopback{asio::ip::make_address("127.0.0.1"), 0};

// An io_context on two threads, stopped and joined at the end of the test.
class IoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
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

// A server on a loopback port of its own, stopped gracefully at the end.
class ServerTest : public IoTest {
 protected:
  void TearDown() override;
  // Serves `router` under `limits` (on `threads`, if any); the port is port().
  void start(server::Router router, server::HttpLimits limits = {},
             std::shared_ptr<server::ServingThreads> threads = nullptr);
  std::uint16_t port() const { return port_; }

  std::shared_ptr<server::ClientServerHandle> handle_ = std::make_shared<server::ClientServerHandle>();
  std::future<std::optional<Result<void>>> served_;
  std::uint16_t port_ = 0;
};

server::Router router_with(server::RouteHandlers h);

struct Reply {
  unsigned status = 0;
  bool keep_alive = false;
  bool chunked = false;
  std::string body;
  std::string connection;  // the Connection field
};

// A blocking client connection.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port);
  ~RawClient();
  // Every byte, or up to the first error (which is ignored: the server may have closed).
  void send(std::string_view bytes);
  // A GET, HEAD or other request with no body and the given extra header lines.
  void request(std::string_view method, std::string_view target, std::string_view extra = "");
  // The next response; none when the connection closed first or the reply is no HTTP.
  std::optional<Reply> reply(bool head = false);
  // Whether the server closed the connection (end of input or a reset) within `time`; any
  // bytes that arrive first are skipped.
  bool closed_within(std::chrono::milliseconds time);
  tcp::socket& socket();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One GET on a connection of its own.
std::optional<Reply> fetch(std::uint16_t port, std::string_view target);

}  // namespace wendro::daemon::testing
