#include "tunnel/transport/paths.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <netinet/in.h>
#include <netinet/udp.h>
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

  // Runs of datagrams of one size (the last of a run may be shorter) go to the system as one
  // segmented send: one system call and one trip through the stack for up to 64 of them. A
  // system that refuses segmentation gets them one by one from then on.
  void send_all(const PathAddress& to, std::span<const std::vector<std::uint8_t>> datagrams) override {
    std::size_t at = 0;
    while (at < datagrams.size()) {
      const std::size_t size = datagrams[at].size();
      std::size_t end = at + 1;
      if (segmenting_) {
        std::size_t bytes = size;
        while (end < datagrams.size() && end - at < kMaxSegments && datagrams[end].size() <= size &&
               bytes + datagrams[end].size() <= kMaxSegmentedBytes) {
          bytes += datagrams[end].size();
          const bool shorter = datagrams[end].size() < size;
          ++end;
          if (shorter) break;  // only the last segment may be short
        }
      }
      if (end - at == 1 || !send_segmented(to, datagrams.subspan(at, end - at), size)) {
        for (std::size_t i = at; i < end; ++i) send(to, datagrams[i]);
      }
      at = end;
    }
  }

  asio::awaitable<Result<std::vector<Datagram>>> receive() override {
    std::vector<Datagram> out;
    for (;;) {
      while (out.size() < kBatch) {
        sockaddr_storage from{};
        iovec io{buffer_.data(), buffer_.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int))> control{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        auto n = ::recvmsg(socket_.native_handle(), &message, MSG_DONTWAIT);
        if (n < 0) break;
        // A coalesced read holds datagrams of the segment size back to back (the last may be
        // shorter); each goes up as the datagram it was.
        std::size_t segment = static_cast<std::size_t>(n);
        for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
          if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
            int size = 0;
            std::memcpy(&size, CMSG_DATA(c), sizeof size);
            if (size > 0) segment = static_cast<std::size_t>(size);
          }
        }
        const auto address = PathAddress::of(reinterpret_cast<sockaddr*>(&from), message.msg_namelen);
        for (std::size_t at = 0; at < static_cast<std::size_t>(n); at += segment) {
          const std::size_t length = std::min(segment, static_cast<std::size_t>(n) - at);
          out.push_back({address, std::vector<std::uint8_t>(buffer_.data() + at, buffer_.data() + at + length)});
        }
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
  bool send_segmented(const PathAddress& to, std::span<const std::vector<std::uint8_t>> run, std::size_t segment) {
    std::array<iovec, kMaxSegments> pieces{};
    for (std::size_t i = 0; i < run.size(); ++i)
      pieces[i] = {const_cast<std::uint8_t*>(run[i].data()), run[i].size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(std::uint16_t))> control{};
    msghdr message{};
    message.msg_name = const_cast<sockaddr*>(to.get());
    message.msg_namelen = to.length;
    message.msg_iov = pieces.data();
    message.msg_iovlen = run.size();
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    auto* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    const auto size = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(c), &size, sizeof size);
    if (::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT) >= 0) return true;
    // A full buffer drops the run like a single datagram; QUIC sends it again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) return true;
    segmenting_ = false;
    return false;
  }

  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kMaxSegments = 64;
  static constexpr std::size_t kMaxSegmentedBytes = 65000;
  bool segmenting_ = true;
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
  // Datagrams that arrive together may be read together; a system without it reads them singly.
  int on = 1;
  (void)::setsockopt(socket.native_handle(), SOL_UDP, UDP_GRO, &on, sizeof on);
  return std::unique_ptr<DatagramPath>(std::make_unique<UdpPath>(std::move(socket)));
}

}  // namespace wendro::tunnel
