#include "tunnel/transport/paths.hpp"

#include <array>
#include <charconv>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

namespace wendro::tunnel {
namespace asio = boost::asio;
using udp = asio::ip::udp;

namespace {

PathAddress from_endpoint(const udp::endpoint& endpoint) {
  return PathAddress::of(endpoint.data(), static_cast<socklen_t>(endpoint.size()));
}

udp::endpoint to_endpoint(const PathAddress& address) {
  udp::endpoint endpoint;
  std::memcpy(endpoint.data(), &address.storage, std::min<std::size_t>(address.length, sizeof(sockaddr_storage)));
  endpoint.resize(address.length);
  return endpoint;
}

class UdpPath final : public DatagramPath {
 public:
  explicit UdpPath(udp::socket socket) : socket_(std::move(socket)) {
    local_ = from_endpoint(socket_.local_endpoint());
  }

  PathAddress local_address() const override { return local_; }

  void send(const PathAddress& to, std::span<const std::uint8_t> datagram) override {
    // A plain system call on the non-blocking socket: safe beside the pending receive, and a
    // full buffer drops the datagram rather than waiting.
    (void)::sendto(socket_.native_handle(), datagram.data(), datagram.size(), MSG_DONTWAIT, to.get(), to.length);
  }

  asio::awaitable<Result<std::vector<Datagram>>> receive() override {
    std::vector<Datagram> out;
    for (;;) {
      while (out.size() < kBatch) {
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        auto n = ::recvfrom(socket_.native_handle(), buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) break;
        out.push_back({PathAddress::of(reinterpret_cast<sockaddr*>(&from), length),
                       std::vector<std::uint8_t>(buffer_.data(), buffer_.data() + n)});
      }
      if (!out.empty()) co_return out;
      boost::system::error_code ec;
      co_await socket_.async_wait(udp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return failf("UDP receive failed: {}", ec.message());
    }
  }

  void close() override {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  static constexpr std::size_t kBatch = 64;
  udp::socket socket_;
  PathAddress local_;
  std::array<std::uint8_t, 65536> buffer_{};
};

}  // namespace

Result<PathAddress> parse_path_address(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return failf("address {} has no port", text);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto port_text = std::string_view(text).substr(colon + 1);
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) {
    return failf("address {} has no valid port", text);
  }
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (ec) return failf("address {} is not a numeric address", text);
  return from_endpoint(udp::endpoint(ip, static_cast<unsigned short>(port)));
}

std::string path_address_text(const PathAddress& address) {
  auto endpoint = to_endpoint(address);
  auto ip = endpoint.address();
  if (ip.is_v6()) return "[" + ip.to_string() + "]:" + std::to_string(endpoint.port());
  return ip.to_string() + ":" + std::to_string(endpoint.port());
}

Result<std::unique_ptr<DatagramPath>> bind_udp_path(const asio::any_io_executor& executor, const std::string& address) {
  auto parsed = parse_path_address(address);
  if (!parsed) return std::unexpected(parsed.error());
  auto endpoint = to_endpoint(*parsed);
  udp::socket socket(executor);
  boost::system::error_code ec;
  socket.open(endpoint.protocol(), ec);
  if (!ec) socket.bind(endpoint, ec);
  if (ec) return failf("failed to bind UDP {}: {}", address, ec.message());
  // Room for a window's worth of datagrams that arrive while the endpoint is busy; the system
  // may cap it lower.
  socket.set_option(udp::socket::receive_buffer_size(4 << 20), ec);
  socket.set_option(udp::socket::send_buffer_size(4 << 20), ec);
  return std::unique_ptr<DatagramPath>(std::make_unique<UdpPath>(std::move(socket)));
}

}  // namespace wendro::tunnel
