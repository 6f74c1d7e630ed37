/*
 * Runs a server and its clients inside one test process. SetUp starts two threads on a shared
 * io_context, start() opens a listener and spawns the serving coroutine there, and teardown asks
 * for a graceful stop before the loop itself is stopped. The client has an io_context of its own
 * and makes only blocking calls, so a test thread can wait for a reply while the server's threads
 * produce it.
 */
#include "server_fixture.hpp"

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <spdlog/sinks/ostream_sink.h>

#include "daemon/core/logging.hpp"

namespace wendro::daemon::testing {
namespace http = boost::beast::http;
using namespace std::chrono_literals;

void IoTest::SetUp() {
  install_log_sinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log_)}, LogFilter::parse("info"));
  // The work guard keeps run() from returning while nothing is spawned yet; without it both
  // threads could end before the test begins.
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

void IoTest::TearDown() {
  work_.reset();
  io_.stop();
  // Clearing the jthreads joins them, so run() must have been told to stop first. The sinks go
  // last, once no loop thread logs: the old one writes into log_, which ends with the fixture.
  threads_.clear();
  install_log_sinks({}, LogFilter::parse("off"));
}

void ServerTest::start(server::Router router, server::HttpLimits limits, std::shared_ptr<server::ServingThreads> threads) {
  tcp::acceptor acceptor(io_, kLoopback);
  // The endpoint asks for port 0, so the system picks a free one; it has to be read before the
  // acceptor is moved away. The acceptor already listens, so clients may connect before serve()
  // first runs.
  port_ = acceptor.local_endpoint().port();
  served_ = spawn(server::serve(std::move(acceptor), std::move(router), handle_, limits, std::move(threads)));
}

void ServerTest::TearDown() {
  // The future is invalid when a test never called start().
  if (served_.valid()) {
    handle_->request_graceful_shutdown(1s);
    EXPECT_EQ(served_.wait_for(10s), std::future_status::ready);
  }
  IoTest::TearDown();
}

server::Router router_with(server::RouteHandlers h) {
  return server::build_client_router({.origins = server::allowed_origins({}), .identity_hex = "", .config = {}, .draining = {}},
                                     std::move(h));
}

struct RawClient::Impl {
  asio::io_context io;
  tcp::socket socket{io};
  boost::beast::flat_buffer buffer;
};

RawClient::RawClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->socket.connect({kLoopback.address(), port});
}
RawClient::~RawClient() = default;

tcp::socket& RawClient::socket() { return impl_->socket; }

void RawClient::send(std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), ec);
}

void RawClient::request(std::string_view method, std::string_view target, std::string_view extra) {
  send(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n");
}

std::optional<Reply> RawClient::reply(bool head) {
  http::response_parser<http::string_body> parser;
  // A HEAD response announces a body that never comes; without the skip the read would wait for
  // it.
  parser.skip(head);
  parser.body_limit(64 * 1024 * 1024);
  boost::system::error_code ec;
  // Bytes read past this response stay in the buffer for the next call, so replies on one
  // connection must all be read through it.
  http::read(impl_->socket, impl_->buffer, parser, ec);
  if (ec) return std::nullopt;
  auto& res = parser.get();
  return Reply{.status = res.result_int(),
               .keep_alive = res.keep_alive(),
               .chunked = res.chunked(),
               .body = res.body(),
               .connection = std::string(res[http::field::connection])};
}

bool RawClient::closed_within(std::chrono::milliseconds time) {
  auto& s = impl_->socket;
  // The timeout splits into whole seconds and the rest in microseconds: 1500 ms gives 1 and
  // 500000. It stays set on the socket afterwards.
  timeval tv{.tv_sec = static_cast<time_t>(time.count() / 1000), .tv_usec = static_cast<suseconds_t>(time.count() % 1000 * 1000)};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char scratch[4096];
  auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    auto n = ::recv(s.native_handle(), scratch, sizeof scratch, 0);
    if (n == 0) return true;
    // A timed-out wait means still open; an error such as a reset means closed.
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
  }
  return false;
}

std::optional<Reply> fetch(std::uint16_t port, std::string_view target) {
  RawClient c(port);
  c.request("GET", target);
  return c.reply();
}

}  // namespace wendro::daemon::testing
