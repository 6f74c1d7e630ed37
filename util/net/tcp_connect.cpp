// Connecting a TCP stream: the name resolved and the endpoints tried within one deadline.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>

#include "util/clock.hpp"
#include "util/net/tcp_stream.hpp"
#include "util/net/transports.hpp"

namespace wendro::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<std::pair<error_code, tcp::resolver::results_type>> resolve_before(const std::string& name,
                                                                                   std::uint16_t port,
                                                                                   ByteStream::Clock::time_point deadline) {
  auto executor = co_await asio::this_coro::executor;
  // An address needs no resolver: its answer would come from the resolver's own thread.
  error_code literal;
  const auto address = asio::ip::make_address(name, literal);
  if (!literal) {
    co_return std::pair{error_code{}, tcp::resolver::results_type::create(tcp::endpoint(address, port), name,
                                                                          std::to_string(port))};
  }
  struct State {
    State(const asio::any_io_executor& e, ByteStream::Clock::time_point at) : resolver(e), done(e, at) {}
    tcp::resolver resolver;
    Timer done;  // expires at the deadline; cancelled when the answer is in
    std::optional<std::pair<error_code, tcp::resolver::results_type>> answer;
  };
  auto state = std::make_shared<State>(executor, deadline);
  state->resolver.async_resolve(name, std::to_string(port), [state](error_code ec, tcp::resolver::results_type results) {
    state->answer.emplace(ec, std::move(results));
    state->done.cancel();
  });
  co_await state->done.async_wait(kAsTuple);
  if (!state->answer) co_return std::pair{error_code(beast::error::timeout), tcp::resolver::results_type{}};
  co_return *state->answer;
}

// A connection to a listener on this machine is usually made inside connect() itself: the
// kernel runs the handshake before the call returns. Such a socket is taken at once, with no
// operation on the reactor, no timer and no turn of the loop. Nothing when the handshake is
// not over yet (the socket is closed again and the caller waits as for any other address);
// otherwise the socket connected, or the error connect() gave.
std::optional<error_code> connect_at_once(tcp::socket& socket, const tcp::resolver::results_type& endpoints) {
  if (endpoints.size() != 1) return std::nullopt;
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  if (!endpoint.address().is_loopback()) return std::nullopt;
  error_code ec;
  if (socket.open(endpoint.protocol(), ec); ec) return ec;
  if (socket.native_non_blocking(true, ec); ec) {
    socket.close(ec);
    return std::nullopt;
  }
  const int fd = socket.native_handle();
  int made = ::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size()));
  if (made != 0 && errno == EINPROGRESS) {
    pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
    if (::poll(&ready, 1, 0) == 1) {
      // Writable with no error or hang-up: the handshake is over. Else the socket's error
      // says why it failed.
      if ((ready.revents & POLLOUT) != 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
        made = 0;
      } else {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0) {
          made = error == 0 ? 0 : -1;
          errno = error;
        }
      }
    }
  }
  if (made == 0) return error_code{};
  const int failure = errno;
  socket.close(ec);
  if (failure == EINPROGRESS || failure == EINTR || failure == EAGAIN) return std::nullopt;
  return error_code(failure, boost::system::system_category());
}

}  // namespace

asio::awaitable<StreamResult> connect_tcp(const std::string& host, std::uint16_t port, ByteStream::Clock::time_point deadline) {
  auto [rec, endpoints] = co_await resolve_before(host, port, deadline);
  if (rec) co_return StreamResult{rec, nullptr};
  auto stream = std::make_unique<TcpByteStream>(beast::tcp_stream(co_await asio::this_coro::executor));
  // Through the ByteStream, so the upgrade that follows knows it runs under this deadline.
  stream->expires_at(deadline);
  auto cec = connect_at_once(stream->tcp().socket(), endpoints);
  if (!cec) {
    auto [waited, endpoint] = co_await stream->tcp().async_connect(endpoints, kAsTuple);
    (void)endpoint;
    cec = waited;
  }
  if (*cec) co_return StreamResult{*cec, nullptr};
  // Frames go out as they are written: small requests and keystrokes never wait for an ACK.
  error_code nodelay_ec;
  stream->tcp().socket().set_option(tcp::no_delay(true), nodelay_ec);
  co_return StreamResult{error_code{}, std::move(stream)};
}

}  // namespace wendro::net
