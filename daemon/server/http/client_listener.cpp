/*
 * Turns the configured bind text into an endpoint and opens a listening socket on it, waiting out
 * a port that is still held. Each attempt starts from a fresh acceptor, and the error code it
 * leaves behind decides between giving up at once and another timed wait. Keepalive is set once
 * the bind succeeds, and the acceptor then moves to the caller.
 */
#include "daemon/server/http/client_listener.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "daemon/config/bind_address.hpp"
#include "daemon/core/logging.hpp"
#include "util/clock.hpp"
#include "util/net/address_text.hpp"

namespace wendro::daemon {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Result<tcp::endpoint> listen_address(const std::string& bind, std::uint16_t port) {
  // The same reading as everywhere else a bind is parsed: trimmed, "localhost" in any case,
  // IPv6 optionally in brackets.
  auto address = config::parse_bind_address(bind);
  if (!address) return failf("invalid bind {:?}: use an IP address or localhost", bind);
  return tcp::endpoint(*address, port);
}

namespace {

// The steps share `ec`, so the first failure skips the rest. The caller reads the same code to
// tell a busy port from other errors; the returned error carries only text.
Result<tcp::acceptor> try_bind(asio::any_io_executor ex, const tcp::endpoint& address, boost::system::error_code& ec) {
  tcp::acceptor acceptor(ex);
  acceptor.open(address.protocol(), ec);
  // Must come before bind: old connections in TIME_WAIT could otherwise keep the port refused.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(address, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failf("binding {}: {}", net::endpoint_text(address), ec.message());
  return acceptor;
}

// Accepted sockets inherit these options from the listener on Linux.
bool set_keepalive(tcp::acceptor& acceptor, std::string& error) {
  int fd = acceptor.native_handle();
  int on = 1, idle = 30, interval = 10;
  // The chain stops at the first failure, so errno belongs to that call. The probe count stays at
  // the system's: with Linux's default of 9, a silent peer is dropped after about 30 + 9 * 10 =
  // 120 s.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

asio::awaitable<Result<tcp::acceptor>> bind_client_listener(asio::any_io_executor io, tcp::endpoint address,
                                                            BindRetry retry) {
  static const Log log("wendro_daemon");
  auto ex = co_await asio::this_coro::executor;
  auto text = net::endpoint_text(address);
  std::optional<std::string> last_error;
  for (unsigned attempt = 0; attempt <= retry.retries; ++attempt) {
    boost::system::error_code ec;
    auto bound = try_bind(io, address, ec);
    if (bound) {
      std::string error;
      // Not fatal: the listener is returned without keepalive.
      if (!set_keepalive(*bound, error)) log.warn("failed to set TCP keepalive on client listener", {kv("error", error)});
      co_return std::move(*bound);
    }
    if (ec != asio::error::address_in_use) co_return std::unexpected(bound.error());
    log.warn(fmt::format("port in use after update, retrying in {}ms", retry.delay.count()),
             {kv("addr", text), kv("attempt", attempt)});
    last_error = ec.message();
    // The stop notice cuts the wait short: a stop signal must not wait out the retries.
    auto wait = std::make_shared<wendro::Timer>(ex, retry.delay);
    server::Notice::Token token = 0;
    // The cancel is posted to this coroutine's executor and shares ownership of the timer, so one
    // that runs after the wait has ended still finds it alive.
    if (retry.stop) token = retry.stop->subscribe([wait, ex] { asio::post(ex, [wait] { wait->cancel(); }); });
    // The result is dropped: expired or cancelled, the notice itself is asked below.
    co_await wait->async_wait(asio::as_tuple(asio::use_awaitable));
    if (retry.stop) retry.stop->unsubscribe(token);
    if (retry.stop && retry.stop->fired()) co_return failf("stopped while waiting to bind {}", text);
  }
  co_return failf("failed to bind {} after {} retries: {}", text, retry.retries, last_error.value_or("unknown error"));
}

}  // namespace wendro::daemon
