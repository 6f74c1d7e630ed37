#pragma once
// Binding the client listener: the bind address from configuration, and a bind loop that
// waits while the port is still held (typically by a daemon that is being replaced).

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "daemon/server/notice.hpp"
#include "util/error.hpp"

namespace wendro::daemon {

// `bind` is an IP address (IPv6 optionally in brackets) or "localhost" in any letter case;
// surrounding white space is ignored.
Result<boost::asio::ip::tcp::endpoint> listen_address(const std::string& bind, std::uint16_t port);

struct BindRetry {
  unsigned retries = 10;  // attempts after the first
  std::chrono::milliseconds delay{5000};
  // Fired: the wait between attempts ends and the bind fails at once. Outlives the bind.
  server::Notice* stop = nullptr;
};

// Binds, retrying only on "address in use"; sets TCP keepalive (30 s idle, 10 s interval).
// The listener belongs to `io` (the io_context's own executor, so that connections accepted
// from it get strands of their own).
boost::asio::awaitable<Result<boost::asio::ip::tcp::acceptor>> bind_client_listener(
    boost::asio::any_io_executor io, boost::asio::ip::tcp::endpoint address, BindRetry retry = {});

}  // namespace wendro::daemon
