#include "daemon/discovery/probes.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/json/parser.hpp"
#include "util/within.hpp"

namespace wendro::daemon::discovery {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<void> ProbePermits::acquire() {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        std::unique_lock lock(mutex_);
        if (available_ > 0) {
          --available_;
          lock.unlock();
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
          return;
        }
        // Resumed on its own executor when a permit passes to it.
        waiters_.emplace_back([handler = std::move(handler)]() mutable {
          auto ex = asio::get_associated_executor(handler);
          asio::post(ex, std::move(handler));
        });
      },
      asio::use_awaitable);
}

void ProbePermits::release() {
  std::move_only_function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      ++available_;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  // The permit passes straight to the waiter.
  next();
}

std::size_t ProbePermits::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

std::size_t ProbePermits::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

ProbePermits& discovery_probe_permits() {
  static ProbePermits* permits = new ProbePermits(kProbePermits);  // never destroyed: probes may run at exit
  return *permits;
}

std::optional<HostPort> split_address(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == address.size()) return std::nullopt;
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return std::nullopt;
  return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

asio::awaitable<bool> connect_to(const HostPort& target, tcp::socket& socket) {
  tcp::resolver resolver(socket.get_executor());
  auto [rec, endpoints] = co_await resolver.async_resolve(target.host, target.port, asio::as_tuple(asio::use_awaitable));
  if (rec) co_return false;
  auto [ec, endpoint] = co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
  (void)endpoint;
  co_return !ec;
}

asio::awaitable<std::optional<bool>> within_limit(std::chrono::milliseconds limit, asio::awaitable<bool> probe) {
  co_return co_await within(limit, std::move(probe));
}

namespace {

// Resolves and connects; true once a connection is open.
asio::awaitable<bool> connect_once(HostPort target) {
  tcp::socket socket(co_await asio::this_coro::executor);
  co_return co_await connect_to(target, socket);
}

}  // namespace

asio::awaitable<bool> probe_tcp_port(std::string address, std::chrono::milliseconds limit) {
  auto target = split_address(address);
  if (!target) co_return false;
  ProbePermits& permits = discovery_probe_permits();
  co_await permits.acquire();
  std::optional<bool> opened;
  try {
    auto connect_once_arg = connect_once(std::move(*target));
    opened = co_await within_limit(limit, std::move(connect_once_arg));
  } catch (...) {
    opened = false;
  }
  permits.release();
  co_return opened.value_or(false);
}

asio::awaitable<IdentityProbe> probe_daemon_identity(std::string address) {
  std::string path = "/identify";
  auto answer = co_await plain_http_get(std::move(address), std::move(path), kIdentityLimit, kIdentityBodyLimit);
  if (!answer || answer->status < 200 || answer->status > 299) co_return IdentityProbe{};
  auto parsed = json::parse(answer->body);
  if (!parsed) co_return IdentityProbe{};
  co_return read_probe_answer(*parsed);
}

}  // namespace wendro::daemon::discovery
