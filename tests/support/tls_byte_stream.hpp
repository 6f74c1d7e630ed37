#pragma once
// Our TLS stream over an accepted or connected TCP socket behind the ByteStream interface, for
// tests that serve or speak WebSocket over TLS: Beast's WebSocket over a ByteStream compiles
// far faster than over the TLS stream itself, and is what every WebSocket of ours runs over.

#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "util/net/byte_stream.hpp"
#include "util/tls/config.hpp"
#include "util/tls/stream.hpp"

namespace wendro::test_support {

class TlsByteStream final : public net::ByteStream {
 public:
  TlsByteStream(boost::asio::ip::tcp::socket socket, tls::ServerChoice choice)
      : stream_(std::move(socket), std::move(choice)) {}
  TlsByteStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<const tls::ClientConfig> config)
      : stream_(std::move(socket), std::move(config)) {}
  executor_type get_executor() override { return stream_.get_executor(); }
  void expires_at(std::optional<Clock::time_point>) override {}
  void close() override { stream_.next_layer().close(); }
  tls::Stream& tls() { return stream_; }

  boost::asio::awaitable<net::error_code> handshake() {
    auto [ec] = co_await stream_.async_handshake(boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return ec;
  }

 protected:
  void read_some(const net::MutableBuffers& buffers, net::IoHandler handler) override {
    stream_.async_read_some(buffers, std::move(handler));
  }
  void write_some(const net::ConstBuffers& buffers, net::IoHandler handler) override {
    stream_.async_write_some(buffers, std::move(handler));
  }
  // The teardown Beast's WebSocket closing calls on the TLS stream itself.
  void teardown(boost::beast::role_type role, net::DoneHandler handler) override {
    tls::async_teardown(role, stream_, std::move(handler));
  }

 private:
  tls::Stream stream_;
};

}  // namespace wendro::test_support
